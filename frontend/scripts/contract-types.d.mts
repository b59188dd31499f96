// The generator's export, for the front end's test of the generated file.
export function generate(contract: unknown, path: string): Promise<string>;
