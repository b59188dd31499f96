// The type of tailwind.config.js, for the test that reads its colours.
import type { Config } from "tailwindcss";

declare const config: Config;
export default config;
