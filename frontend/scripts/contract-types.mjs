// Writes src/bridge/contract.generated.ts, the page's types of the program's interface, from
// src/commands/contract.json (which tests/commands/page_contract_test.cpp holds to the program).
// With --check it writes nothing and fails when the file is not what the contract gives.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import * as prettier from "prettier";

const plain = { string: "string", boolean: "boolean", integer: "number", unsigned: "number", number: "number" };

/** The TypeScript type of a contract type: a plain type, "T | null", "T[]", "Partial<R>" or a record's or variant's name. */
function typeOf(type) {
  const grouped = /^\((.+)\)$/.exec(type);
  if (grouped) return `(${typeOf(grouped[1])})`;
  if (type.endsWith(" | null")) return `${typeOf(type.slice(0, -" | null".length))} | null`;
  if (type.endsWith("[]")) {
    return `${typeOf(type.slice(0, -2))}[]`;
  }
  const partial = /^Partial<(.+)>$/.exec(type);
  if (partial) return `Partial<${typeOf(partial[1])}>`;
  return plain[type] ?? type;
}

const key = (name) => (/^[A-Za-z_$][\w$]*$/.test(name) ? name : JSON.stringify(name));
const texts = (list) => list.map((text) => JSON.stringify(text));

/** An argument object: a key whose value may be null may also be left out (the program reads both as none). */
function argsOf(args) {
  const members = Object.entries(args).map(
    ([name, type]) => `${key(name)}${type.endsWith(" | null") ? "?" : ""}: ${typeOf(type)}`,
  );
  return members.length > 0 ? `{ ${members.join("; ")} }` : "Record<string, never>";
}

/** The text of the generated module at `path`, formatted by Prettier with the settings that apply there. */
export async function generate(contract, path) {
  const out = [
    "// Generated from src/commands/contract.json by scripts/contract-types.mjs (run by the build and",
    "// the type check): the program's commands, records, codes and events as the page sees them.",
    "",
  ];
  for (const [name, keys] of Object.entries(contract.records)) {
    out.push(
      `export interface ${name} {`,
      ...Object.entries(keys).map(([k, type]) => `${key(k)}: ${typeOf(type)};`),
      "}",
    );
  }
  for (const [name, values] of Object.entries(contract.variants))
    out.push(`export type ${name} = ${texts(values).join(" | ")};`);
  out.push(
    "/** Every command: the argument object the page sends and what the command answers. */",
    "export interface Commands {",
    ...Object.entries(contract.commands).map(
      ([name, { args, answer }]) => `${name}: { args: ${argsOf(args)}; answer: ${typeOf(answer)} };`,
    ),
    "}",
    "export type CommandName = keyof Commands;",
    "/** Every event the program sends, with its payload. */",
    "export interface Events {",
    ...Object.entries(contract.events).map(([name, payload]) => `${key(name)}: ${typeOf(payload)};`),
    "}",
    "export type EventName = keyof Events;",
    "/** The words a command's error text carries where the page tells one failure from another. */",
    `export const answerCodes = [${texts(contract.codes).join(", ")}] as const;`,
    "export type AnswerCode = (typeof answerCodes)[number];",
    "/** The keys of Settings in the record's order, and in the order the page writes changed ones back. */",
    `export const settingKeys = [${texts(Object.keys(contract.records.Settings)).join(", ")}] as const;`,
    `export const settingsWriteOrder = [${texts(contract.settingsWriteOrder).join(", ")}] as const;`,
  );
  return prettier.format(out.join("\n"), { ...(await prettier.resolveConfig(path)), filepath: path });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const contractPath = fileURLToPath(new URL("../src/commands/contract.json", import.meta.url));
  const generatedPath = fileURLToPath(new URL("../src/bridge/contract.generated.ts", import.meta.url));
  const text = await generate(JSON.parse(readFileSync(contractPath, "utf8")), generatedPath);
  if (!process.argv.includes("--check")) {
    writeFileSync(generatedPath, text);
  } else if (readFileSync(generatedPath, "utf8") !== text) {
    console.error(
      "src/bridge/contract.generated.ts is not what src/commands/contract.json gives: run npm run contract",
    );
    process.exit(1);
  }
}
