// Lint rules of the front end: ESLint's and typescript-eslint's recommended sets (with the type-aware
// rules over src/: promises awaited or handled, only errors thrown), the rules of hooks, lines of at
// most 120 columns (Prettier's width, which it cannot keep for long strings) and colours only from
// the theme (tailwind.config.js). scripts/format runs it, and Prettier's check.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const hex = "/#[0-9a-fA-F]{3,8}\\b|rgba?\\(/";
const rawColour = [`Literal[value=${hex}]`, `TemplateElement[value.raw=${hex}]`].map((selector) => ({
  selector,
  message: "A raw colour: name it in the theme (tailwind.config.js) and use its class.",
}));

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
      "no-restricted-syntax": ["error", ...rawColour],
      // `Status | string` names the values the code knows of a field that takes any text the program sends.
      "@typescript-eslint/no-redundant-type-constituents": "off",
    },
  },
  // The theme's test holds the named colours it checks the theme against.
  {
    files: ["src/theme.test.ts"],
    rules: { "no-restricted-syntax": "off" },
  },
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
  // Vitest's asymmetric matchers (expect.stringMatching and the like) are typed `any`.
  { files: ["src/**/*.test.{ts,tsx}"], rules: { "@typescript-eslint/no-unsafe-assignment": "off" } },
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
