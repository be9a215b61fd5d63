// Types of contract-types.mjs for the build configuration and the tests.

export type TypeTree =
  | { kind: 'name'; name: string }
  | { kind: 'literal'; value: string }
  | { kind: 'list'; of: TypeTree }
  | { kind: 'map'; key: TypeTree; value: TypeTree }
  | { kind: 'union'; of: TypeTree[] };

export const CONTRACT_PATH: string;
export const TYPES_PATH: string;
export function parseType(text: string): TypeTree;
export function parseArgument(text: string): { name: string; typeText: string };
export function contractTypes(contract: unknown): string;
export function writeContractTypes(contractPath?: string, typesPath?: string): boolean;
