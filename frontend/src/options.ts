// Display options: check boxes for the boolean preferences and number fields
// for the least current of R and the decimals. Every change applies at once.

import { el } from './dom';
import { t } from './i18n';
import { openModal } from './modal';
import { DECIMALS_BOUNDS, type NumberBounds, type PrefKey, type Prefs, RMIN_BOUNDS, correctNumber } from './prefs';
import type { Store } from './state';

type BoolKey = { [K in PrefKey]: Prefs[K] extends boolean ? K : never }[PrefKey];
type NumberKey = { [K in PrefKey]: Prefs[K] extends number ? K : never }[PrefKey];

interface Section {
  title: string;
  checks: [BoolKey, string][];
  numbers: [NumberKey, string, NumberBounds, number][];
}

const SECTIONS: Section[] = [
  {
    title: 'ui.opt.derived',
    checks: [
      ['showPower', 'ui.opt.power'],
      ['showResistance', 'ui.opt.resistance'],
      ['showTotal', 'ui.opt.total'],
      ['showSetpoints', 'ui.opt.setpoints'],
    ],
    numbers: [['rMinCurrentmA', 'ui.opt.rmin', RMIN_BOUNDS, 0.1]],
  },
  {
    title: 'ui.opt.format',
    checks: [['autoPrefix', 'ui.opt.prefix']],
    numbers: [],
  },
  {
    title: 'ui.opt.decimals',
    checks: [],
    numbers: [
      ['decV', 'V', DECIMALS_BOUNDS, 1],
      ['decA', 'A', DECIMALS_BOUNDS, 1],
      ['decW', 'W', DECIMALS_BOUNDS, 1],
      ['decR', 'Ω', DECIMALS_BOUNDS, 1],
    ],
  },
  {
    title: 'ui.opt.compact',
    checks: [
      ['compactOnTop', 'ui.opt.ontop'],
      ['compactOnlyOn', 'ui.opt.onlyon'],
    ],
    numbers: [],
  },
];

/** Captions that are units stay as they are; the others are catalogue keys. */
function caption(key: string): string {
  return key.includes('.') ? t(key) : key;
}

export function openOptions(store: Store): void {
  const modal = openModal({ title: t('ui.options'), className: 'options' });
  const prefs = store.state.prefs;
  for (const section of SECTIONS) {
    const box = el('fieldset');
    box.append(el('legend', undefined, t(section.title)));
    for (const [key, text] of section.checks) {
      const label = el('label', 'option');
      const input = el('input');
      input.type = 'checkbox';
      input.name = key;
      input.checked = prefs[key];
      input.addEventListener('change', () => store.setPref(key, input.checked));
      label.append(input, ` ${caption(text)}`);
      box.append(label);
    }
    for (const [key, text, bounds, step] of section.numbers) {
      const label = el('label', 'option number');
      const input = el('input');
      input.type = 'number';
      input.name = key;
      input.min = String(bounds.min);
      if (Number.isFinite(bounds.max)) input.max = String(bounds.max);
      input.step = String(step);
      input.value = String(prefs[key]);
      input.addEventListener('change', () => {
        const value = correctNumber(input.valueAsNumber, bounds);
        input.value = String(value);
        store.setPref(key, value);
      });
      label.append(`${caption(text)} `, input);
      box.append(label);
    }
    modal.body.append(box);
  }
}
