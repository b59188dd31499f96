// Key ids shared with the native listener and `capture_next_key`, and their labels.
import type { Desktop } from "../../kit/desktop";

const range = (prefix: string, from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => `${prefix}${from + i}`);

const letters = Array.from({ length: 26 }, (_, i) => `Key${String.fromCharCode(65 + i)}`);

/** Every id the native listener reports, apart from `Unknown_<code>`. */
export const keyIds: ReadonlySet<string> = new Set([
  ...letters,
  ...range("Digit", 0, 9),
  "Minus",
  "Equal",
  "BracketLeft",
  "BracketRight",
  "Backslash",
  "Semicolon",
  "Quote",
  "Comma",
  "Period",
  "Slash",
  "Backquote",
  "Enter",
  "Tab",
  "Space",
  "Backspace",
  "Escape",
  "ShiftLeft",
  "ShiftRight",
  "ControlLeft",
  "ControlRight",
  "Alt",
  "AltGr",
  "MetaLeft",
  "MetaRight",
  "CapsLock",
  "Fn",
  ...range("F", 1, 12),
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  ...range("Numpad", 0, 9),
  "NumpadDecimal",
  "NumpadMultiply",
  "NumpadAdd",
  "NumpadSubtract",
  "NumpadDivide",
  "NumpadEnter",
  "NumLock",
]);

/** Modifier ids in their display order. */
export const modifierIds = [
  "ControlLeft",
  "ControlRight",
  "Alt",
  "AltGr",
  "ShiftLeft",
  "ShiftRight",
  "MetaLeft",
  "MetaRight",
] as const;

const modifierRank = new Map<string, number>(modifierIds.map((id, i) => [id, i]));

export const isModifierId = (id: string) => modifierRank.has(id);

/** The id the native listener uses for a browser key code: the Option keys are `Alt` and `AltGr`. */
export function idForBrowserCode(code: string): string {
  return code === "AltLeft" ? "Alt" : code === "AltRight" ? "AltGr" : code;
}

/** Whether the native listener can report the key (`Unknown_` ids come from the system capture). */
export function isListenerKeyId(id: string): boolean {
  return keyIds.has(id) || /^Unknown_\d+$/.test(id);
}

/** Modifiers first in display order, then the other ids by code unit order. */
export function orderKeys(ids: Iterable<string>): string[] {
  const list = [...new Set(ids)];
  const mods = list.filter(isModifierId).sort((a, b) => modifierRank.get(a)! - modifierRank.get(b)!);
  const rest = list.filter((id) => !isModifierId(id)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return [...mods, ...rest];
}

const punctuation: Record<string, string> = {
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Semicolon: ";",
  Quote: "'",
  Backslash: "\\",
  IntlBackslash: "\\",
  Comma: ",",
  Period: ".",
  Slash: "/",
};

const arrows: Record<string, string> = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right" };

// The rows both label rules share; null when the id is not one of them.
// The Command keys of macOS are the Super keys on Linux and the Windows keys elsewhere.
const metaLabels: Record<Desktop, string> = { mac: "⌘", linux: "Super", other: "Win" };

function commonLabel(id: string, desktop: Desktop): string | null {
  switch (id) {
    case "ControlLeft":
    case "ControlRight":
      return "Ctrl";
    case "ShiftLeft":
    case "ShiftRight":
      return "Shift";
    case "Alt":
    case "AltGr":
    case "AltLeft":
    case "AltRight":
      return desktop === "mac" ? "Option" : "Alt";
    case "MetaLeft":
    case "MetaRight":
      return metaLabels[desktop];
    case "Fn":
      return "fn";
  }
  if (Object.hasOwn(arrows, id)) return arrows[id];
  return null;
}

/** The label of one id during a capture. */
export function captureKeyLabel(id: string, desktop: Desktop): string {
  const common = commonLabel(id, desktop);
  if (common !== null) return common;
  if ((id.startsWith("Key") && id.length === 4) || (id.startsWith("Digit") && id.length === 6)) return id.slice(-1);
  return Object.hasOwn(punctuation, id) ? punctuation[id] : id;
}

/** The labels of a saved hotkey text. */
export function hotkeyLabels(hotkey: string, desktop: Desktop): string[] {
  return hotkey.split("+").map((raw) => {
    const part = raw.trim();
    const common = commonLabel(part, desktop);
    if (common !== null) return common;
    if (part === "CmdOrCtrl") return desktop === "mac" ? "⌘" : "Ctrl";
    const digit = /^Digit(.)$/su.exec(part);
    const letter = /^Key(.)$/su.exec(part);
    return letter?.[1] ?? digit?.[1] ?? part;
  });
}

export interface ConfirmedCapture {
  hotkey: string;
  labels: string[];
}

/** The confirmed capture of a set of ids; null when the set is empty. */
export function confirmedCapture(ids: Iterable<string>, desktop: Desktop): ConfirmedCapture | null {
  const ordered = orderKeys(ids);
  if (ordered.length === 0) return null;
  return { hotkey: ordered.join("+"), labels: ordered.map((id) => captureKeyLabel(id, desktop)) };
}

/** True when the set is not empty and holds modifier ids only. */
export function isModifierOnly(ids: Iterable<string>): boolean {
  const list = [...ids];
  return list.length > 0 && list.every(isModifierId);
}
