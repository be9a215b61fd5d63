/// <reference types="vite/client" />
// The page held to the bridge contract, and the generator of the page's
// bridge types from it. The backend side is checked by
// tests/system/test_bridge_contract.py.
import { describe, expect, it } from 'vitest';

import contract from '../../resources/bridge/contract.json';
import { contractTypes, parseType } from '../scripts/contract-types.mjs';

const sources = import.meta.glob<string>('../src/**/*.ts', { query: '?raw', import: 'default', eager: true });

/** Every string literal that the pattern's first group catches, with the files that hold it. */
function literals(pattern: RegExp): Map<string, string[]> {
  const found = new Map<string, string[]>();
  for (const [file, text] of Object.entries(sources)) {
    for (const m of text.matchAll(pattern)) {
      const name = m[1]!;
      found.set(name, [...(found.get(name) ?? []), file]);
    }
  }
  return found;
}

type Status = { status: string };
const events = contract.events as Record<string, Status>;
const operations = contract.operations as Record<string, Status>;
const withStatus = (table: Record<string, Status>, status: string) =>
  Object.keys(table).filter((name) => table[name]!.status === status);

// on('event', ...): the bridge's subscription (not a method such as store.on).
const SUBSCRIPTION = /(?<![\w.])on\(\s*'([^']+)'/g;
// call('Operation', ...), also deps.call and this.deps.call.
const CALL = /\bcall\(\s*'([^']+)'/g;

describe('the page against the contract', () => {
  const subscribed = literals(SUBSCRIPTION);

  it('subscribes to every event the backend emits', () => {
    const unheard = withStatus(events, 'emitted').filter((name) => !subscribed.has(name));
    expect(unheard).toEqual([]);
  });

  it('subscribes only to events of the contract meant for the page', () => {
    const wrong = [...subscribed.keys()].filter(
      (name) => !(name in events) || ['retired', 'external'].includes(events[name]!.status),
    );
    expect(wrong).toEqual([]);
  });

  it('calls only operations the backend binds', () => {
    const called = [...literals(CALL).keys()];
    expect(called.length).toBeGreaterThan(0);
    expect(called.filter((name) => operations[name]?.status !== 'bound')).toEqual([]);
  });
});

describe('parseType', () => {
  it.each([
    ['integer', { kind: 'name', name: 'integer' }],
    ["'a' | 'b'", { kind: 'union', of: [{ kind: 'literal', value: 'a' }, { kind: 'literal', value: 'b' }] }],
    ['Notice[][]', { kind: 'list', of: { kind: 'list', of: { kind: 'name', name: 'Notice' } } }],
    [
      'map<integer, string[]>',
      { kind: 'map', key: { kind: 'name', name: 'integer' }, value: { kind: 'list', of: { kind: 'name', name: 'string' } } },
    ],
  ])('%s', (text, tree) => expect(parseType(text)).toEqual(tree));

  it.each(['', 'map<boolean, string>', 'string |', 'A B', 'map<string string>'])('refuses "%s"', (text) => {
    expect(() => parseType(text)).toThrow(/type/);
  });
});

describe('contractTypes', () => {
  const base = {
    types: { Level: "'info' | 'warn'" },
    records: {
      Item: { id: 'integer', 'note?': 'string', tags: 'string[]', level: 'Level' },
      Later: null,
    },
    operations: {
      GetItems: { args: [], result: 'Item[]', status: 'bound' },
      SetNote: { args: ['id: integer', 'note: string'], result: 'map<integer, Item | null>', status: 'bound' },
      GetLater: { args: ['which: string'], result: 'Later', status: 'planned' },
    },
    events: {
      item: { payload: 'Item', status: 'emitted' },
      soon: { payload: 'null', status: 'planned' },
      old: { payload: 'boolean', status: 'retired' },
    },
  };

  it('writes records, the bound operations and the events the page may await', () => {
    const ts = contractTypes(base);
    expect(ts).toContain("export type Level = 'info' | 'warn';");
    expect(ts).toContain(
      'export interface Item {\n  id: number;\n  note?: string;\n  tags: string[];\n  level: Level;\n}',
    );
    expect(ts).toContain('  GetItems(): Item[];');
    expect(ts).toContain('  SetNote(id: number, note: string): Record<number, Item | null>;');
    expect(ts).toContain('  item: Item;');
    expect(ts).toContain('  soon: null;');
    // Not built, or nothing listens: the page cannot reach them.
    expect(ts).not.toMatch(/\b(GetLater|Later|old)\b/);
  });

  it('names every problem at once', () => {
    const broken = {
      ...base,
      records: { ...base.records, Item: { id: 'integr' } },
      operations: {
        ...base.operations,
        Bad: { args: ['nameless'], result: 'string', status: 'bound' },
        Early: { args: [], result: 'Later', status: 'bound' },
        Odd: { args: [], result: 'string', status: 'maybe' },
      },
      events: { ...base.events, gone: { payload: 'Missing', status: 'planned' } },
    };
    let message = '';
    try {
      contractTypes(broken);
    } catch (err) {
      message = String(err);
    }
    expect(message).toContain('record Item.id: unknown type integr');
    expect(message).toContain('operation Bad: argument "nameless": expected "name: type"');
    expect(message).toContain('operation Early result: record Later is not written yet');
    expect(message).toContain('operation Odd: status "maybe"');
    expect(message).toContain('event gone payload: unknown type Missing');
  });
});
