// Making and finding elements, and writing to them only when something
// changed: the panel redraws every second and on every measurement, and
// rewriting equal texts would restart selections, tooltips and screen-reader
// announcements for nothing.

/** Makes an element with optional class and text (always as text content). */
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** A button that submits nothing, with optional class, caption and id. */
export function button(className?: string, caption?: string, id?: string): HTMLButtonElement {
  const b = el('button', className, caption);
  b.type = 'button';
  if (id) b.id = id;
  return b;
}

/** The element under root that the selector names; a missing one is a fault of the page. */
export function part<T extends HTMLElement = HTMLElement>(root: ParentNode, selector: string): T {
  const node = root.querySelector<T>(selector);
  if (!node) throw new Error(`${selector} is missing from the page`);
  return node;
}

const TEXT_NODE = 3;

export function setText(node: Node, text: string): void {
  // A changed reading rewrites the text node it has rather than replacing it:
  // a new node would have to be styled and put into the layout afresh.
  const only = node.firstChild;
  if (only !== null && only === node.lastChild && only.nodeType === TEXT_NODE) {
    const textNode = only as Text;
    if (textNode.data !== text) textNode.data = text;
  } else if (node.textContent !== text) {
    node.textContent = text;
  }
}

export function setTitle(node: HTMLElement, title: string): void {
  if (node.title !== title) node.title = title;
}

export function setHidden(node: HTMLElement, hidden: boolean): void {
  if (node.hidden !== hidden) node.hidden = hidden;
}

export function setDisabled(node: HTMLButtonElement | HTMLInputElement, disabled: boolean): void {
  if (node.disabled !== disabled) node.disabled = disabled;
}

export function setFlag(node: HTMLElement, className: string, on: boolean): void {
  if (node.classList.contains(className) !== on) node.classList.toggle(className, on);
}

/** Sets a data attribute that carries a state for the style sheet. */
export function setData(node: HTMLElement, key: string, value: string): void {
  if (node.dataset[key] !== value) node.dataset[key] = value;
}

export function setStyle(node: HTMLElement, property: string, value: string): void {
  if (node.style.getPropertyValue(property) !== value) node.style.setProperty(property, value);
}

/** Sets an attribute, or removes it for null. */
export function setAttr(node: Element, name: string, value: string | null): void {
  if (value === null) {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  } else if (node.getAttribute(name) !== value) {
    node.setAttribute(name, value);
  }
}

/**
 * Runs fn, which may move the children of container about; the element inside
 * it that had the focus gets it back when it is still on the page (moving an
 * element in the document drops its focus).
 */
export function keepFocus(container: Element, fn: () => void): void {
  const focused = document.activeElement;
  const inside = focused instanceof HTMLElement && container.contains(focused) ? focused : null;
  fn();
  if (inside && inside.isConnected && document.activeElement !== inside) inside.focus({ preventScroll: true });
}
