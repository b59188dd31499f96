import { describe, expect, it } from "vitest";
import { generate } from "../../scripts/contract-types.mjs";
import { FakeBridge } from "../bridge/fake";
import generatedSource from "../bridge/contract.generated.ts?raw";
import { createCommandClient, playCompletionSound } from "./client";
import contractText from "./contract.json?raw";

// contract.json describes the program's interface to the page; the program's test holds it to the
// program, the generated types hold the page's calls to it, and this test the rest.
interface Contract {
  commands: Record<string, unknown>;
  records: Record<string, Record<string, string>>;
  settingsWriteOrder: string[];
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

describe("the page's side of the contract with the program", () => {
  it("has the types that the contract gives (npm run contract writes them)", async () => {
    // Vitest runs in frontend/.
    expect(await generate(contract, "src/bridge/contract.generated.ts")).toBe(generatedSource);
  });

  it("sends only the program's commands, and every one it has a use for", async () => {
    const names = Object.keys(contract.commands);
    expect(await commandsSent()).toEqual(names.filter((c) => !notSentByThePage.includes(c)));
    expect(names).toEqual(expect.arrayContaining(notSentByThePage));
  });

  it("writes back every settings key, each once", () => {
    expect([...contract.settingsWriteOrder].sort()).toEqual(Object.keys(contract.records.Settings).sort());
  });
});
