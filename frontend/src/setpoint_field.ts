// One field of the setpoint editor (U or I): the text field between − and +,
// the limit line and the read-back line, and the keys, wheel and buttons that
// act on it.

import { button, el, setAttr, setDisabled, setFlag, setText } from './dom';
import { formatNumber } from './format';
import { checkField } from './front_logic';
import { t } from './i18n';

export interface FieldSpec {
  key: 'voltage' | 'current';
  label: string;
  unit: string;
}

export const FIELDS: readonly FieldSpec[] = [
  { key: 'voltage', label: 'U', unit: 'V' },
  { key: 'current', label: 'I', unit: 'A' },
];

/** The field's limit (0 for none) and whether the loaded setup set it. */
export interface FieldLimit {
  limit: number;
  fromSetup: boolean;
}

/** What the user does in a field, for the editor to act on. */
export interface FieldInput {
  /** The text was typed into. */
  edited(): void;
  /** Enter: set the values. */
  apply(): void;
  /** Escape: back to the known set value. */
  reset(): void;
  /** A step up (1) or down (−1): arrow keys, wheel, + and −. */
  step(direction: 1 | -1): void;
}

function stepButton(caption: string, direction: 1 | -1): HTMLButtonElement {
  const b = button('edit-step-btn', caption);
  b.dataset.direction = String(direction);
  return b;
}

export class SetpointField {
  /** The user changed the text since it was last filled. */
  edited = false;
  readonly node = el('div', 'edit-field');
  readonly input = el('input', 'edit-input');
  private readonly limitLine = el('span', 'edit-limit');
  private readonly readLine = el('span', 'edit-read');
  private readonly minus = stepButton('−', -1);
  private readonly plus = stepButton('+', 1);

  /** messageId: the editor's message line, which tells why SET refused a value. */
  constructor(
    readonly spec: FieldSpec,
    messageId: string,
  ) {
    this.limitLine.id = `edit-${spec.key}-limit`;
    this.readLine.id = `edit-${spec.key}-read`;
    // A screen reader reads the limit, the read-back and the editor's message with the field.
    this.input.setAttribute('aria-describedby', `${this.limitLine.id} ${this.readLine.id} ${messageId}`);
    this.node.dataset.field = spec.key;
    const label = el('label', 'edit-label', `${spec.label} (${spec.unit})`);
    this.input.type = 'text';
    this.input.inputMode = 'decimal';
    this.input.autocomplete = 'off';
    this.input.spellcheck = false;
    this.input.id = `edit-${spec.key}`;
    label.htmlFor = this.input.id;
    const row = el('div', 'edit-row');
    row.append(this.minus, this.input, this.plus);
    const info = el('div', 'edit-info');
    info.append(this.limitLine, this.readLine);
    this.node.append(label, row, info);
  }

  /** Sends the user's input in this field to the editor. */
  listen(on: FieldInput): void {
    this.input.addEventListener('input', () => on.edited());
    this.input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        on.apply();
      } else if (ev.key === 'Escape') {
        // The field's own Escape: it must not also close dialogs or leave the tab.
        ev.preventDefault();
        ev.stopPropagation();
        on.reset();
      } else if (ev.key === 'ArrowUp' || ev.key === 'ArrowDown') {
        ev.preventDefault();
        on.step(ev.key === 'ArrowUp' ? 1 : -1);
      }
    });
    this.input.addEventListener(
      'wheel',
      (ev) => {
        if (document.activeElement !== this.input || ev.deltaY === 0) return;
        ev.preventDefault();
        on.step(ev.deltaY < 0 ? 1 : -1);
      },
      { passive: false },
    );
    this.minus.addEventListener('click', () => on.step(-1));
    this.plus.addEventListener('click', () => on.step(1));
  }

  /** Draws the frame, the limit and read-back lines and whether the field can be used. */
  draw({ limit, fromSetup }: FieldLimit, enabled: boolean, lang: string): void {
    const unit = this.spec.unit;
    const check = checkField(this.input.value, this.edited, limit);
    setFlag(this.input, 'invalid', check.invalid);
    setAttr(this.input, 'aria-invalid', check.invalid ? 'true' : null);
    const limitKey = fromSetup ? 'ui.edit.max.setup' : 'ui.edit.max';
    setText(this.limitLine, limit > 0 ? t(limitKey, formatNumber(limit, 3, lang), unit) : '');
    setFlag(this.limitLine, 'from-setup', fromSetup);
    let readText = '';
    if (check.readBack) {
      const shown = formatNumber(check.readBack.value, 3, lang);
      readText = check.readBack.notReading
        ? t('ui.edit.read.warn', shown, unit, check.readBack.notReading)
        : t('ui.edit.read', shown, unit);
    }
    setText(this.readLine, readText);
    setFlag(this.readLine, 'warn', !!check.readBack?.notReading);
    const label = `${this.spec.label} (${unit})`;
    setAttr(this.minus, 'aria-label', t('ui.edit.down', label));
    setAttr(this.plus, 'aria-label', t('ui.edit.up', label));
    setDisabled(this.input, !enabled);
    setDisabled(this.minus, !enabled);
    setDisabled(this.plus, !enabled);
  }
}
