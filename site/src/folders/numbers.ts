// Counts and sizes written for people, with formatters made once per language: a row drawn while
// scrolling must not build a new number format for each value.
import type { Lang } from '../shared/lang';

export interface Numbers {
  count(n: number): string;
  /** "1.4 MB", "930 bytes", as the shared pages write sizes. */
  size(bytes: number): string;
}

export function numbers(lang: Lang): Numbers {
  const whole = new Intl.NumberFormat(lang);
  const tenths = new Intl.NumberFormat(lang, { maximumFractionDigits: 1 });
  const units = lang === 'zh-CN' ? ['字节', 'KB', 'MB', 'GB'] : ['bytes', 'KB', 'MB', 'GB'];
  return {
    count: (n) => whole.format(n),
    size(bytes) {
      let value = bytes;
      let unit = 0;
      while (value >= 1000 && unit < units.length - 1) {
        value /= 1000;
        unit++;
      }
      return `${unit === 0 ? String(value) : tenths.format(value)} ${units[unit]}`;
    },
  };
}
