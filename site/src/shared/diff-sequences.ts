// Myers' diff from the diff-sequences package, whichever way the module arrives: it is CommonJS,
// so the bundler hands over its default export and Node the whole module.
import * as diffSequencesModule from 'diff-sequences';

export type DiffSequences = (
  aLength: number,
  bLength: number,
  isCommon: (a: number, b: number) => boolean,
  found: (n: number, a: number, b: number) => void,
) => void;

export const diffSequences: DiffSequences = (() => {
  const mod = diffSequencesModule as unknown as { default: DiffSequences | { default: DiffSequences } };
  return typeof mod.default === 'function' ? mod.default : mod.default.default;
})();
