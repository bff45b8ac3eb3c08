// The page's language and the texts of each language. Every text a person reads comes from a
// catalogue with one English and one Simplified Chinese instance of the same shape, so a text
// missing in one language fails the type check. Each tool keeps its own catalogue beside it.

export type Lang = 'en' | 'zh-CN';

/** "zh", "zh-CN" and any other "zh-..." tag are Chinese (letter case aside); anything else is English. */
export function parseLang(value: string | null | undefined): Lang {
  return value && /^zh(-|$)/i.test(value) ? 'zh-CN' : 'en';
}

/** The English and Chinese instances of one catalogue. */
export type Catalogue<T> = { en: T; 'zh-CN': T };

/** Declares a catalogue; the Chinese instance must have every key of the English one. */
export function catalogue<T extends Record<string, string>>(en: T, zh: { [K in keyof T]: string }) {
  return { en, 'zh-CN': zh as unknown as T } satisfies Catalogue<T>;
}

/** Fills each %s of a text, in order, with the values given. */
export function format(text: string, ...values: (string | number)[]): string {
  let next = 0;
  return text.replace(/%s/g, () => String(values[next++] ?? ''));
}

/** A count or byte size written with the language's digit grouping. */
export function number(value: number, lang: Lang): string {
  return formats(lang).whole.format(value);
}

/** Makes the language's formatters now: the first one made loads the locale's data, which takes a while. */
export function prepareFormats(lang: Lang): void {
  formats(lang);
}

// Made once a language: toLocaleString makes its formatter anew each call.
const made: Partial<Record<Lang, { whole: Intl.NumberFormat; tenths: Intl.NumberFormat; time: Intl.DateTimeFormat }>> = {};
function formats(lang: Lang) {
  return (made[lang] ??= {
    whole: new Intl.NumberFormat(lang),
    tenths: new Intl.NumberFormat(lang, { maximumFractionDigits: 1 }),
    time: new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'medium' }),
  });
}

/** A size in bytes for people: "1.4 MB", "930 bytes". */
export function byteSize(bytes: number, lang: Lang): string {
  const units = lang === 'zh-CN' ? ['字节', 'KB', 'MB', 'GB'] : ['bytes', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  const shown = unit === 0 ? String(value) : formats(lang).tenths.format(value);
  return `${shown} ${units[unit]}`;
}

/** A modification time in milliseconds since the epoch, as the reader's clock shows it. */
export function dateTime(ms: number, lang: Lang): string {
  return formats(lang).time.format(ms);
}
