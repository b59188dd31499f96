// Lint rules of the front end: ESLint's and typescript-eslint's recommended sets, the rules of hooks,
// lines of at most 120 columns (Prettier's width, which it cannot keep for long strings) and colours
// only from the theme (tailwind.config.js). scripts/format runs it, and Prettier's check.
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
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "max-len": ["error", { code: 120 }],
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
