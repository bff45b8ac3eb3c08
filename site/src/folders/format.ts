// Fills a text's %s in order, or %1$s, %2$s ... by position where a language puts the values in
// another order than English does.
export function fmt(text: string, ...values: (string | number)[]): string {
  let next = 0;
  return text.replace(/%(?:(\d)\$)?s/g, (_, at: string | undefined) => String(values[at ? Number(at) - 1 : next++] ?? ''));
}
