// A modal question: a title, a few lines, an optional choice and text field, and two buttons.
// Built on <dialog>, so focus stays inside it, Escape cancels, and the page behind is inert.

export interface Ask {
  title: string;
  lines: string[];
  confirm: string;
  cancel: string;
  /** A choice between a few values (radio buttons). */
  choice?: { legend: string; options: { value: string; label: string }[]; value: string };
  /** A text field; `check` returns the words shown when the value cannot be used. */
  input?: { label: string; value: string; check: (value: string) => string | null };
}

export interface Answer {
  choice?: string;
  input?: string;
}

let seq = 0;

/** Asks; resolves with the answer, or null when cancelled. Focus goes back where it was. */
export function ask(q: Ask, doc: Document = document): Promise<Answer | null> {
  const id = `fc-dialog-${++seq}`;
  const back = doc.activeElement as HTMLElement | null;
  const dialog = doc.createElement('dialog');
  dialog.className = 'fc-dialog';
  dialog.setAttribute('aria-labelledby', `${id}-title`);
  dialog.setAttribute('aria-describedby', `${id}-body`);
  const form = doc.createElement('form');
  form.method = 'dialog';
  const title = doc.createElement('h2');
  title.id = `${id}-title`;
  title.textContent = q.title;
  const body = doc.createElement('div');
  body.id = `${id}-body`;
  for (const line of q.lines) {
    const p = doc.createElement('p');
    p.textContent = line;
    body.append(p);
  }
  form.append(title, body);

  let radios: HTMLInputElement[] = [];
  if (q.choice) {
    const set = doc.createElement('fieldset');
    const legend = doc.createElement('legend');
    legend.textContent = q.choice.legend;
    set.append(legend);
    radios = q.choice.options.map((o) => {
      const label = doc.createElement('label');
      const radio = doc.createElement('input');
      radio.type = 'radio';
      radio.name = `${id}-choice`;
      radio.value = o.value;
      radio.checked = o.value === q.choice!.value;
      label.append(radio, ` ${o.label}`);
      set.append(label);
      return radio;
    });
    form.append(set);
  }

  let field: HTMLInputElement | undefined;
  const problem = doc.createElement('p');
  problem.className = 'fc-problem';
  problem.id = `${id}-problem`;
  if (q.input) {
    const label = doc.createElement('label');
    label.className = 'fc-field';
    field = doc.createElement('input');
    field.type = 'text';
    field.value = q.input.value;
    field.autocomplete = 'off';
    field.spellcheck = false;
    field.setAttribute('aria-describedby', problem.id);
    label.append(`${q.input.label} `, field);
    form.append(label, problem);
  }

  const buttons = doc.createElement('div');
  buttons.className = 'fc-dialog-buttons';
  const ok = doc.createElement('button');
  ok.type = 'submit';
  ok.value = 'ok';
  ok.textContent = q.confirm;
  ok.className = 'fc-primary';
  const cancel = doc.createElement('button');
  cancel.type = 'button';
  cancel.textContent = q.cancel;
  buttons.append(ok, cancel);
  form.append(buttons);
  dialog.append(form);
  doc.body.append(dialog);

  return new Promise((resolve) => {
    let answer: Answer | null = null;
    form.addEventListener('submit', (ev) => {
      if (field && q.input) {
        const why = q.input.check(field.value);
        if (why) {
          ev.preventDefault();
          problem.textContent = why;
          field.setAttribute('aria-invalid', 'true');
          field.focus();
          return;
        }
      }
      answer = {
        choice: radios.find((r) => r.checked)?.value,
        input: field?.value,
      };
    });
    cancel.addEventListener('click', () => dialog.close());
    dialog.addEventListener('close', () => {
      dialog.remove();
      back?.focus({ preventScroll: true });
      resolve(answer);
    });
    dialog.showModal();
    (field ?? ok).focus();
    field?.select();
  });
}

/** Whether a new folder name can be used on both platforms: the service refuses the rest. */
export function folderNameProblem(name: string): boolean {
  if (name === '' || name === '.' || name === '..') return true;
  if (/[\\/:*?"<>|\u0000-\u001f]/.test(name)) return true;
  if (/[. ]$/.test(name)) return true;
  return new TextEncoder().encode(name).length > 255;
}
