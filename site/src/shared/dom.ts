// Building elements in a given document: `el('button', { type: 'button', textContent: 'Go' }, child)`.

export type MakeElement = <K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props?: Partial<HTMLElementTagNameMap[K]>,
  ...kids: (Node | string)[]
) => HTMLElementTagNameMap[K];

/** An element maker for `doc`: the tag, properties assigned as they are, then the children. */
export function elementsOf(doc: Document): MakeElement {
  return (tag, props = {}, ...kids) => {
    const node = doc.createElement(tag);
    Object.assign(node, props);
    node.append(...kids);
    return node;
  };
}
