// Writes the page's bridge types (gen/contract.ts) from the bridge contract
// (resources/bridge/contract.json): the records, the operations the backend
// binds and the events the page may subscribe to. Planned operations and
// retired and external events are left out, so the page cannot call or await them.
// Run by the build and by the test runner (vite.config.ts); by hand:
// node scripts/contract-types.mjs
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const CONTRACT_PATH = resolve(here, '../../resources/bridge/contract.json');
const TYPES_PATH = resolve(here, '../gen/contract.ts');

const PRIMITIVES = { string: 'string', number: 'number', integer: 'number', boolean: 'boolean', null: 'null' };
const OPERATION_STATUS = ['bound', 'planned'];
const EVENT_STATUS = ['emitted', 'external', 'planned', 'retired'];
const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

/**
 * Parses a type expression into a tree:
 * { kind: 'name', name } | { kind: 'literal', value } | { kind: 'list', of }
 * | { kind: 'map', key, value } | { kind: 'union', of: [...] }.
 */
export function parseType(text) {
  const tokens = String(text).match(/'[^']*'|[A-Za-z_][A-Za-z0-9_]*|\[\]|[<>,|]|\S/g) ?? [];
  let at = 0;
  const fail = (why) => {
    throw new Error(`type "${text}": ${why}`);
  };
  const take = (want) => {
    if (tokens[at] !== want) fail(`expected ${want} at ${tokens[at] ?? 'the end'}`);
    at++;
  };
  const union = () => {
    const of = [postfix()];
    while (tokens[at] === '|') {
      at++;
      of.push(postfix());
    }
    return of.length === 1 ? of[0] : { kind: 'union', of };
  };
  const postfix = () => {
    let node = atom();
    while (tokens[at] === '[]') {
      at++;
      node = { kind: 'list', of: node };
    }
    return node;
  };
  const atom = () => {
    const token = tokens[at++];
    if (token === undefined) fail('ends too early');
    if (token.startsWith("'")) return { kind: 'literal', value: token.slice(1, -1) };
    if (token === 'map') {
      take('<');
      const key = union();
      take(',');
      const value = union();
      take('>');
      if (key.kind !== 'name' || (key.name !== 'integer' && key.name !== 'string'))
        fail('a map key is integer or string');
      return { kind: 'map', key, value };
    }
    if (!IDENTIFIER.test(token)) fail(`unexpected ${token}`);
    return { kind: 'name', name: token };
  };
  const tree = union();
  if (at < tokens.length) fail(`unexpected ${tokens[at]}`);
  return tree;
}

/** Every name the tree refers to. */
function namesIn(tree, out = []) {
  if (tree.kind === 'name') out.push(tree.name);
  else if (tree.kind === 'list') namesIn(tree.of, out);
  else if (tree.kind === 'map') namesIn(tree.value, out);
  else if (tree.kind === 'union') tree.of.forEach((t) => namesIn(t, out));
  return out;
}

function tsType(tree) {
  switch (tree.kind) {
    case 'name':
      return PRIMITIVES[tree.name] ?? tree.name;
    case 'literal':
      return `'${tree.value.replace(/\\/g, '\\\\')}'`;
    case 'list': {
      const inner = tsType(tree.of);
      return tree.of.kind === 'union' ? `(${inner})[]` : `${inner}[]`;
    }
    case 'map':
      return `Record<${tsType(tree.key)}, ${tsType(tree.value)}>`;
    case 'union':
      return tree.of.map(tsType).join(' | ');
  }
  throw new Error(`unknown type node ${tree.kind}`);
}

/** "name: type" of an operation argument. */
function parseArgument(text) {
  const m = /^([A-Za-z_][A-Za-z0-9_]*)\s*:\s*(.+)$/.exec(String(text));
  if (!m) throw new Error(`argument "${text}": expected "name: type"`);
  return { name: m[1], typeText: m[2] };
}

const propertyName = (name) => (IDENTIFIER.test(name) ? name : `'${name}'`);

/**
 * The TypeScript source for a contract. Throws one error that lists every
 * problem: an unknown status or type name, a malformed argument, or a type the
 * page would see that refers to a record not written yet.
 */
export function contractTypes(contract) {
  const problems = [];
  const aliases = contract.types ?? {};
  const records = contract.records ?? {};
  const operations = contract.operations ?? {};
  const events = contract.events ?? {};
  const defined = (name) => name in PRIMITIVES || name in aliases || name in records;

  // Checks a type the page sees: it must parse and every name must be written out.
  const check = (where, text) => {
    let tree;
    try {
      tree = parseType(text);
    } catch (err) {
      problems.push(`${where}: ${err.message}`);
      return null;
    }
    for (const name of namesIn(tree)) {
      if (!defined(name)) problems.push(`${where}: unknown type ${name}`);
      else if (records[name] === null) problems.push(`${where}: record ${name} is not written yet`);
    }
    return tree;
  };
  // A planned operation may name records that come with it.
  const checkPlanned = (where, text) => {
    try {
      for (const name of namesIn(parseType(text)))
        if (!defined(name)) problems.push(`${where}: unknown type ${name}`);
    } catch (err) {
      problems.push(`${where}: ${err.message}`);
    }
  };

  const out = [
    '// Generated by frontend/scripts/contract-types.mjs from resources/bridge/contract.json.',
    '// Do not edit: change the contract, and the build writes this file again.',
    '',
  ];
  for (const [name, text] of Object.entries(aliases)) {
    const tree = check(`type ${name}`, text);
    if (tree) out.push(`export type ${name} = ${tsType(tree)};`, '');
  }
  for (const [name, fields] of Object.entries(records)) {
    if (fields === null) continue;
    out.push(`export interface ${name} {`);
    for (const [field, text] of Object.entries(fields)) {
      const optional = field.endsWith('?');
      const key = optional ? field.slice(0, -1) : field;
      const tree = check(`record ${name}.${key}`, text);
      if (tree) out.push(`  ${propertyName(key)}${optional ? '?' : ''}: ${tsType(tree)};`);
    }
    out.push('}', '');
  }

  out.push('/** The operations the backend binds: name → signature. */', 'export interface Operations {');
  for (const [name, op] of Object.entries(operations)) {
    const where = `operation ${name}`;
    if (!OPERATION_STATUS.includes(op.status)) {
      problems.push(`${where}: status "${op.status}" is not one of ${OPERATION_STATUS.join(', ')}`);
      continue;
    }
    const args = [];
    for (const text of op.args ?? []) {
      try {
        args.push(parseArgument(text));
      } catch (err) {
        problems.push(`${where}: ${err.message}`);
      }
    }
    if (op.status === 'planned') {
      for (const a of args) checkPlanned(`${where} argument ${a.name}`, a.typeText);
      checkPlanned(`${where} result`, op.result);
      continue;
    }
    const params = [];
    for (const a of args) {
      const tree = check(`${where} argument ${a.name}`, a.typeText);
      if (tree) params.push(`${a.name}: ${tsType(tree)}`);
    }
    const result = check(`${where} result`, op.result);
    if (!result) continue;
    if (op.note) out.push(`  /** ${op.note} */`);
    out.push(`  ${name}(${params.join(', ')}): ${tsType(result)};`);
  }
  out.push('}', '');

  out.push(
    '/** The events the page may subscribe to (emitted, or planned): name → payload. */',
    'export interface Events {',
  );
  for (const [name, event] of Object.entries(events)) {
    const where = `event ${name}`;
    if (!EVENT_STATUS.includes(event.status)) {
      problems.push(`${where}: status "${event.status}" is not one of ${EVENT_STATUS.join(', ')}`);
      continue;
    }
    const payload = check(`${where} payload`, event.payload);
    if (!payload || event.status === 'retired' || event.status === 'external') continue;
    if (event.note) out.push(`  /** ${event.note} */`);
    out.push(`  ${propertyName(name)}: ${tsType(payload)};`);
  }
  out.push('}', '');

  if (problems.length) throw new Error(`bridge contract:\n  ${problems.join('\n  ')}`);
  return out.join('\n');
}

/** Writes the types when they differ from the file (so its time stamp only moves on a change). */
export function writeContractTypes(contractPath = CONTRACT_PATH, typesPath = TYPES_PATH) {
  const source = contractTypes(JSON.parse(readFileSync(contractPath, 'utf8')));
  let present = null;
  try {
    present = readFileSync(typesPath, 'utf8');
  } catch {
    // not written yet
  }
  if (present === source) return false;
  mkdirSync(dirname(typesPath), { recursive: true });
  // Whole or not at all: several builds may run at once.
  const temporary = `${typesPath}.${process.pid}.tmp`;
  writeFileSync(temporary, source);
  renameSync(temporary, typesPath);
  return true;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    writeContractTypes();
  } catch (err) {
    console.error(err instanceof Error ? err.message : err);
    process.exit(1);
  }
}
