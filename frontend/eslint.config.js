// Lint rules of the front end: ESLint's and typescript-eslint's recommended sets (with the type-aware
// rules over src/: promises awaited or handled, only errors thrown), the rules of hooks, lines of at
// most 120 columns (Prettier's width, which it cannot keep for long strings) and colours only from
// the theme (tailwind.config.js), and imports between the folders of src/ only downwards (`layers`).
// scripts/format runs it, and Prettier's check.
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const hex = "/#[0-9a-fA-F]{3,8}\\b|rgba?\\(/";
const rawColour = [`Literal[value=${hex}]`, `TemplateElement[value.raw=${hex}]`].map((selector) => ({
  selector,
  message: "A raw colour: name it in the theme (tailwind.config.js) and use its class.",
}));

// The folders of src/ that a folder's files may import from, besides their own: kit/ (the shared
// pieces of every screen) sits below the store and the commands, the overlay and the screens below
// root/, which puts them together; the pages' entries directly in src/ import what they need. A
// folder of src/ missing here fails the lint.
const layers = {
  bridge: [],
  store: ["bridge"],
  commands: ["bridge", "store"],
  kit: ["bridge"],
  sync: ["bridge", "commands", "store"],
  overlay: ["bridge", "commands", "kit", "store"],
  screens: ["bridge", "commands", "kit", "store", "sync"],
  root: ["bridge", "commands", "kit", "overlay", "screens", "store", "sync"],
};

const source = fileURLToPath(new URL("./src/", import.meta.url));
const unlisted = readdirSync(source, { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && !(entry.name in layers))
  .map((entry) => entry.name);
if (unlisted.length > 0) throw new Error(`eslint.config.js: add src/${unlisted.join(", src/")} to the layers`);

// A relative import in its plain form: "." (the folder's index), or "./" or "../"s, then names;
// anything else ("./../kit", "./a/../../kit") could reach past the layers unseen.
const unplainImport = {
  regex: "^(?!(\\.|(\\./|(\\.\\./)+)[^./][^/]*(/[^./][^/]*)*)$)\\.",
  message: "Write a relative import in its plain form: ./name or ../name, with no . or .. further on.",
};
const noImportOutsideStatements = {
  selector: "ImportExpression",
  message: "Import modules at the top of the file: a dynamic import() passes the layers' check unseen.",
};

// One block per directory, whose files reach the top of src/ through as many "../" as they sit deep.
const layerRules = Object.entries(layers).flatMap(([folder, allowed]) => {
  const others = Object.keys(layers).filter((name) => name !== folder && !allowed.includes(name));
  if (others.length === 0) return [];
  const message = `src/${folder}/ imports only from ${allowed.map((name) => `${name}/`).join(", ") || "itself"} (the layers in eslint.config.js).`;
  const directories = [
    folder,
    ...readdirSync(source + folder, { recursive: true, withFileTypes: true })
      .filter((entry) => entry.isDirectory())
      .map((entry) => `${entry.parentPath.slice(source.length)}/${entry.name}`),
  ];
  return directories.map((directory) => ({
    files: [`src/${directory}/*.{ts,tsx}`],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: `^(\\.\\./){${directory.split("/").length}}(${others.join("|")})(/|$)`,
              message,
            },
            unplainImport,
          ],
        },
      ],
    },
  }));
});

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...tseslint.configs.recommendedTypeChecked.map((config) => ({ ...config, files: ["src/**/*.{ts,tsx}"] })),
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: {
      globals: globals.browser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "max-len": ["error", { code: 120 }],
      "no-restricted-syntax": ["error", ...rawColour, noImportOutsideStatements],
      "no-restricted-imports": ["error", { patterns: [unplainImport] }],
      // `Status | string` names the values the code knows of a field that takes any text the program sends.
      "@typescript-eslint/no-redundant-type-constituents": "off",
    },
  },
  ...layerRules,
  // The program's bridge rejects with the command's error text, a string; its fake and the tests
  // answer as it does, and their async stand-ins need no await.
  {
    files: ["src/**/*.test.{ts,tsx}", "src/bridge/fake.ts"],
    rules: {
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      "@typescript-eslint/require-await": "off",
    },
  },
  // Vitest's asymmetric matchers (expect.stringMatching and the like) are typed `any`. A test may
  // import a module afresh (import()) once its mocks are set.
  {
    files: ["src/**/*.test.{ts,tsx}"],
    rules: {
      "@typescript-eslint/no-unsafe-assignment": "off",
      "no-restricted-syntax": ["error", ...rawColour],
    },
  },
  // The theme's test holds the named colours it checks the theme against.
  {
    files: ["src/theme.test.ts"],
    rules: { "no-restricted-syntax": "off" },
  },
  {
    files: ["*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
  // Its page functions run in the browser.
  {
    files: ["scripts/**/*.mjs"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
