import ts from "typescript";
import { describe, expect, it } from "vitest";
import { FakeBridge } from "../bridge/fake";
import typesSource from "../store/types.ts?raw";
import { createCommandClient, playCompletionSound } from "./client";
import contractText from "./contract.json?raw";

// contract.json describes the program's commands and records; the program's test holds it to the
// program, this one holds the client and the types to it.
interface Contract {
  commands: string[];
  records: Record<string, string[]>;
  variants: Record<string, string[]>;
}
const contract = JSON.parse(contractText) as Contract;

// Commands of the program that the page has no use for.
const notSentByThePage = ["dismiss_announcement", "get_announcements", "send_feedback", "test_llm_cleanup"];

/** Every command the client sends, each of its methods called once against a bridge that refuses them all. */
async function commandsSent(): Promise<string[]> {
  const fake = new FakeBridge();
  // Without their arguments: only the names matter here.
  const methods = Object.values(createCommandClient(fake)) as unknown as (() => Promise<unknown>)[];
  await Promise.allSettled(methods.map((method) => method()));
  playCompletionSound(fake);
  return [...new Set(fake.calls.map((c) => c.command))].sort();
}

const types = ts.createSourceFile("types.ts", typesSource, ts.ScriptTarget.Latest);

function declaration<T extends ts.DeclarationStatement>(name: string, is: (node: ts.Node) => node is T) {
  return types.statements.filter(is).find((s) => s.name?.getText(types) === name);
}

/** The property names of an interface of types.ts, in order. */
function keysOf(name: string): string[] | undefined {
  return declaration(name, ts.isInterfaceDeclaration)?.members.map((m) => m.name?.getText(types) ?? "");
}

/** The texts of a union of string literals in types.ts, in order. */
function textsOf(name: string): string[] | undefined {
  const type = declaration(name, ts.isTypeAliasDeclaration)?.type;
  if (!type || !ts.isUnionTypeNode(type)) return undefined;
  return type.types.map((t) => (ts.isLiteralTypeNode(t) && ts.isStringLiteral(t.literal) ? t.literal.text : ""));
}

describe("the page's side of the contract with the program", () => {
  it("sends only the program's commands, and every one it has a use for", async () => {
    const expected = contract.commands.filter((c) => !notSentByThePage.includes(c));
    expect(await commandsSent()).toEqual(expected);
    expect(contract.commands).toEqual(expect.arrayContaining(notSentByThePage));
  });

  it.each(Object.entries(contract.records))("types.ts declares %s with the program's keys", (name, keys) => {
    expect(keysOf(name)).toEqual(keys);
  });

  it.each(Object.entries(contract.variants))("types.ts declares %s with the program's texts", (name, texts) => {
    expect(textsOf(name)).toEqual(texts);
  });
});
