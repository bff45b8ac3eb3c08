import { describe, expect, test } from 'vitest';
import { MAX_FEEDBACK_BYTES, buildForm, checkInput, describeAnswer, encodedSize, sizeProblem } from './form';

describe('checkInput', () => {
  test.each([
    ['', '', 'Please write a message.'],
    ['  \n', 'a@b.c', 'Please write a message.'],
    ['hi', 'not an address', 'This e-mail address does not look right.'],
    ['hi', '', null],
    ['hi', ' me@example.org ', null],
  ])('%j with %j', (message, email, problem) => {
    expect(checkInput({ message, email, lang: 'en' })).toBe(problem);
  });
});

describe('the form', () => {
  test('is multipart with the message, the address and each attachment under its name', async () => {
    const shot = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'screen "1".png', { type: 'image/png' });
    const form = buildForm({ message: ' It works \n', email: 'me@example.org', files: [shot], page: 'table', lang: 'zh-CN', version: '0.1.0' });
    const text = await new Response(form).text();
    expect(await encodedSize(form)).toBe((await new Response(form).arrayBuffer()).byteLength);
    expect(text).toContain('name="message"\r\n\r\nIt works\r\n');
    expect(text).toContain('name="email"\r\n\r\nme@example.org\r\n');
    expect(text).toContain('name="page"\r\n\r\ntable\r\n');
    expect(text).toContain('name="lang"\r\n\r\nzh-CN\r\n');
    expect(text).toMatch(/name="attachment"; filename="screen %221%22.png"\r\nContent-Type: image\/png\r\n\r\n\uFFFDPNG\r\n/);
  });

  test('its size is checked against 13 MiB, boundaries included', async () => {
    const big = new File([new Uint8Array(MAX_FEEDBACK_BYTES - 1000)], 'big.bin');
    const size = await encodedSize(buildForm({ message: 'x', email: '', files: [big], page: 'data', lang: 'en' }));
    expect(size).toBeGreaterThan(MAX_FEEDBACK_BYTES - 1000);
    expect(size).toBeLessThan(MAX_FEEDBACK_BYTES);
    expect(sizeProblem(MAX_FEEDBACK_BYTES, 'en')).toBeNull();
    expect(sizeProblem(MAX_FEEDBACK_BYTES + 1, 'en')).toBe(
      'The form is 13.6 MB; at most 13 MiB can be sent. Remove an attachment or attach a smaller one.',
    );
  });
});

describe('describeAnswer', () => {
  test.each([
    [200, '{"ok":true}', 'en', true, 'Thank you: your feedback was sent.'],
    [204, '', 'en', true, 'Thank you: your feedback was sent.'],
    [413, '{"error":"too_large"}', 'en', false, 'The form was refused as larger than 13 MiB. Remove an attachment and try again.'],
    [502, '{"error":"network"}', 'zh-CN', false, '无法连接反馈服务，请稍后再试。'],
    [500, '{"error":"network"}', 'en', false, 'The feedback service could not be reached. Please try again later.'],
    [429, 'slow down', 'en', false, 'The feedback service did not accept the form (429).'],
  ])('%i %s', (status, body, lang, ok, message) => {
    expect(describeAnswer(status, body, lang as 'en' | 'zh-CN')).toEqual({ ok, message });
  });
});
