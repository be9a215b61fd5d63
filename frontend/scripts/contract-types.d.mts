// Types of contract-types.mjs for the build configuration and the tests.

export type TypeTree =
  | { kind: 'name'; name: string }
  | { kind: 'literal'; value: string }
  | { kind: 'list'; of: TypeTree }
  | { kind: 'map'; key: TypeTree; value: TypeTree }
  | { kind: 'union'; of: TypeTree[] };

export function parseType(text: string): TypeTree;
export function contractTypes(contract: unknown): string;
export function writeContractTypes(contractPath?: string, typesPath?: string): boolean;
