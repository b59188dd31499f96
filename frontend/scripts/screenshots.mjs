// Draws the built page in headless Chromium with a stand-in for the native side and saves
// screenshots of each screen and overlay state, and of the site pages, into screenshots/.
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const dist = join(root, "dist");
const out = join(root, "screenshots");
const origin = "http://app.localhost";
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

if (!existsSync(join(dist, "index.html"))) throw new Error("dist/index.html is missing: run the build first");
mkdirSync(out, { recursive: true });

// The policy the program serves with the page, made by the same generator from the same list.
const policy = execFileSync(
  "python3",
  [
    join(root, "..", "src", "framework", "embed_assets.py"),
    "--policy",
    dist,
    join(root, "content-security-policy.json"),
  ],
  { encoding: "utf8" },
).trim();

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wav": "audio/wav" };

// Runs inside the page before any of its scripts: the native side's global, answering from the
// scenario's table. Commands listed in `held` wait until the script answers them.
function nativeStandIn({ label, answers, held }) {
  const handlers = new Map();
  const waiting = new Map();
  const calls = [];
  window.__native = {
    calls,
    emit(event, payload = null) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
    answer(command, value) {
      const queue = waiting.get(command) ?? [];
      queue.shift()?.(value);
    },
  };
  window.__BRANSEL__ = {
    ready: Promise.resolve(),
    windowLabel: label,
    invoke(command, args) {
      calls.push([command, args ?? null]);
      if (held.includes(command))
        return new Promise((resolve) => waiting.set(command, [...(waiting.get(command) ?? []), resolve]));
      if (command in answers) return Promise.resolve(answers[command]);
      return Promise.reject(`no answer for ${command}`);
    },
    listen(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return Promise.resolve(() =>
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler),
        ),
      );
    },
  };
}

const settings = {
  hotkey: "MetaLeft+ShiftLeft+Space",
  launchAtLogin: true,
  playSoundOnComplete: false,
  autoDismissOverlay: false,
  smartFormatting: true,
  inputDevice: "default",
  model: "parakeet-tdt-0.6b",
  language: "english",
  onboardingComplete: true,
  aiCleanup: true,
  overlayPosition: "bottom",
  showPassiveOverlay: true,
  toneMode: "message",
  historyRetentionDays: 0,
  helpImprove: false,
  beamSearch: false,
};

const signedIn = {
  status: "authenticated",
  userId: "u1",
  email: "user@example.com",
  deviceId: "device-1",
  sessionId: "s1",
  entitlementStatus: "active",
  expiresAt: null,
};

const overlayAnswers = (hotkeyStatus = "active") => ({
  get_settings: settings,
  get_auth_state: signedIn,
  get_history: [],
  get_dictionary: [],
  get_snippets: [],
  get_hotkey_status: hotkeyStatus,
  get_model_status: { model: "parakeet-tdt-0.6b", downloaded: true, sizeBytes: 1 },
  get_llm_status: { binaryDownloaded: false, modelDownloaded: false, serverRunning: false },
  "plugin:window|current_monitor": {
    name: "m",
    position: { x: 0, y: 0 },
    size: { width: 1280, height: 800 },
    scaleFactor: 1,
  },
  "plugin:window|primary_monitor": null,
  "plugin:window|set_size": null,
  "plugin:window|set_position": null,
  "plugin:window|set_ignore_cursor_events": null,
  "plugin:window|show": null,
  "plugin:window|hide": null,
  start_recording: null,
  cancel_recording: null,
});

const bars = Array.from({ length: 48 }, (_, i) => 0.15 + 0.8 * Math.abs(Math.sin(i / 3.2)));

const settle = (page) => page.waitForTimeout(450);
const press = (page) => page.evaluate(() => window.__native.emit("hotkey-pressed"));
const release = (page) => page.evaluate(() => window.__native.emit("hotkey-released"));

const scenarios = [
  {
    name: "startup",
    viewport: { width: 1400, height: 900 },
    native: { label: "settings", answers: {}, held: ["get_settings", "get_auth_state"] },
  },
  { name: "overlay-idle", native: { label: "overlay", answers: overlayAnswers(), held: [] } },
  { name: "overlay-idle-hotkey-failed", native: { label: "overlay", answers: overlayAnswers("failed"), held: [] } },
  {
    name: "overlay-listening",
    native: { label: "overlay", answers: overlayAnswers(), held: [] },
    act: async (page) => {
      await press(page);
      await page.evaluate((b) => window.__native.emit("amplitude-data", { bars: b }), bars);
    },
  },
  {
    name: "overlay-processing",
    native: { label: "overlay", answers: overlayAnswers(), held: ["stop_recording"] },
    act: async (page) => {
      await press(page);
      await settle(page);
      await release(page);
    },
  },
  {
    name: "overlay-polishing",
    native: { label: "overlay", answers: overlayAnswers(), held: ["stop_recording"] },
    act: async (page) => {
      await press(page);
      await settle(page);
      await release(page);
      await page.evaluate(() => window.__native.emit("recording-state", "polishing"));
    },
  },
  {
    name: "overlay-done",
    native: {
      label: "overlay",
      answers: {
        ...overlayAnswers(),
        stop_recording: { text: "t", wordCount: 12, durationMs: 420, wasCleanedUp: false },
      },
      held: [],
    },
    act: async (page) => {
      await press(page);
      await settle(page);
      await release(page);
    },
  },
  ...["mic_not_found", "mic_permission", "model_not_loaded", "session_expired", "Already recording"].map((failure) => ({
    name: `overlay-error-${failure.replace(/\W+/g, "-").toLowerCase()}`,
    native: { label: "overlay", answers: overlayAnswers(), held: ["start_recording"] },
    act: async (page) => {
      await press(page);
      await page.evaluate((f) => window.__native.answer("start_recording", Promise.reject(f)), failure);
    },
  })),
];

const main = { width: 1200, height: 800 };
const locked = {
  ...signedIn,
  status: "locked",
  userId: null,
  email: null,
  sessionId: null,
  entitlementStatus: "inactive",
};
const mainAnswers = (extra = {}) => ({
  ...overlayAnswers(),
  get_account_service: { embedded: true, host: "127.0.0.1:40123" },
  get_indic_dev_status: { ready: false, serverRunning: false, engineStatus: "idle", engineMessage: "Not prepared" },
  ...extra,
});
const onboardingAnswers = (extra = {}) =>
  mainAnswers({ get_settings: { ...settings, onboardingComplete: false }, ...extra });
const click = (page, name) => page.getByRole("button", { name }).first().click();

const signInScenarios = [
  { name: "signin-locked", answers: { get_auth_state: { ...locked, deviceId: "" } } },
  {
    name: "signin-authenticating",
    answers: {
      get_auth_state: {
        ...locked,
        status: "authenticating",
        entitlementStatus: "pending",
        deviceId: "3f2c9a1e-7b7d-4c1a-9d1e-5b8f2a6c0d44",
      },
    },
  },
  {
    name: "signin-waiting",
    answers: {
      get_auth_state: { ...locked, deviceId: "3f2c9a1e-7b7d-4c1a-9d1e-5b8f2a6c0d44" },
      begin_browser_auth: { url: "https://account.bransel.example/desktop" },
      "plugin:shell|open": null,
    },
    held: ["complete_browser_auth"],
    act: (page) => click(page, "Open browser sign-in"),
  },
  {
    name: "signin-error-timeout",
    answers: {
      get_auth_state: { ...locked, deviceId: "3f2c9a1e-7b7d-4c1a-9d1e-5b8f2a6c0d44" },
      begin_browser_auth: { url: "https://account.bransel.example/desktop" },
      "plugin:shell|open": null,
    },
    held: ["complete_browser_auth"],
    act: async (page) => {
      await click(page, "Open browser sign-in");
      await page.evaluate(() => window.__native.answer("complete_browser_auth", Promise.reject("auth_timeout")));
    },
  },
  {
    name: "signin-browser-not-opened",
    answers: {
      get_auth_state: { ...locked, deviceId: "3f2c9a1e-7b7d-4c1a-9d1e-5b8f2a6c0d44" },
      begin_browser_auth: { url: "https://account.bransel.example/desktop" },
    },
    act: async (page) => {
      await click(page, "Open browser sign-in");
      await page.evaluate(() =>
        window.__native.emit("auth-state-changed", {
          status: "authenticating",
          userId: null,
          email: null,
          deviceId: "3f2c9a1e-7b7d-4c1a-9d1e-5b8f2a6c0d44",
          sessionId: null,
          entitlementStatus: "pending",
          expiresAt: null,
        }),
      );
    },
  },
  {
    name: "signin-narrow",
    viewport: { width: 900, height: 1100 },
    answers: { get_auth_state: { ...locked, deviceId: "" } },
  },
].map(({ name, answers, held = [], act, viewport = main }) => ({
  name,
  viewport,
  native: { label: "settings", answers: mainAnswers(answers), held },
  act,
}));

const toModels = async (page) => {
  await click(page, "Get Started");
  await click(page, "Continue");
};
const noModels = { get_model_status: { model: "parakeet-tdt-0.6b", downloaded: false, sizeBytes: 0 } };
const onboardingScenarios = [
  { name: "onboarding-welcome" },
  { name: "onboarding-hotkey", act: (page) => click(page, "Get Started") },
  {
    name: "onboarding-hotkey-capturing",
    act: async (page) => {
      await click(page, "Get Started");
      await click(page, "Change shortcut");
      for (const key of ["Control", "Shift", "KeyK"]) await page.keyboard.down(key === "KeyK" ? "k" : key);
    },
  },
  {
    name: "onboarding-hotkey-system-hint",
    act: async (page) => {
      await click(page, "Get Started");
      await click(page, "Change shortcut");
      await page.waitForTimeout(3200);
    },
  },
  {
    name: "onboarding-hotkey-refused-key",
    act: async (page) => {
      await click(page, "Get Started");
      await click(page, "Change shortcut");
      await page.keyboard.press("Home");
    },
  },
  {
    name: "onboarding-hotkey-modifier-only",
    act: async (page) => {
      await click(page, "Get Started");
      await click(page, "Change shortcut");
      await page.keyboard.down("Shift");
    },
  },
  {
    name: "onboarding-hotkey-empty",
    answers: { get_settings: { ...settings, onboardingComplete: false, hotkey: "" } },
    act: (page) => click(page, "Get Started"),
  },
  { name: "onboarding-models-checking", held: ["get_llm_status"], act: toModels },
  {
    name: "onboarding-models-speech",
    answers: noModels,
    held: ["download_model"],
    act: async (page) => {
      await toModels(page);
      await page.evaluate(() => window.__native.emit("model-download-progress", 50));
    },
  },
  {
    name: "onboarding-models-cleanup",
    held: ["download_llm"],
    act: async (page) => {
      await toModels(page);
      await page.evaluate(() => window.__native.emit("llm-download-progress", 50));
    },
  },
  {
    name: "onboarding-models-gujarati",
    answers: { get_settings: { ...settings, onboardingComplete: false, language: "gujarati" } },
    held: ["prepare_indic_dev_runtime"],
    act: async (page) => {
      await toModels(page);
      await page.evaluate(() => window.__native.emit("indic-dev-prepare-status", "Installing Python packages..."));
      await page.evaluate(() => window.__native.emit("indic-dev-prepare-progress", 40));
    },
  },
  { name: "onboarding-models-cleanup-failed", answers: {}, act: toModels },
  { name: "onboarding-models-error", answers: noModels, act: toModels },
  {
    name: "onboarding-models-ready",
    answers: { get_llm_status: { binaryDownloaded: true, modelDownloaded: true, serverRunning: false } },
    act: toModels,
  },
  {
    name: "onboarding-privacy",
    answers: { get_llm_status: { binaryDownloaded: true, modelDownloaded: true, serverRunning: false } },
    act: async (page) => {
      await toModels(page);
      await click(page, "Continue");
    },
  },
].map(({ name, answers = {}, held = [], act }) => ({
  name,
  viewport: main,
  native: { label: "settings", answers: onboardingAnswers(answers), held },
  act,
}));

const iso = (minutesAgo) => new Date(Date.now() - minutesAgo * 60_000).toISOString().replace("Z", "+00:00");
const history = [
  {
    text: "Patient reports mild headache since Tuesday.\nNo fever, no nausea.  Advised rest and fluids.",
    timestamp: iso(3 * 24 * 60),
    wordCount: 14,
    durationMs: 820,
    speechDurationMs: 6400,
    wasCleanedUp: true,
  },
  {
    text: JSON.stringify(
      {
        advice: ["Take after meals", "Return if symptoms persist"],
        medications: [
          {
            name: "Amoxicillin",
            dosage: "500 mg",
            form: "capsule",
            frequency: "three times daily",
            schedule: "after meals",
            duration: "7 days",
            instructions: "",
          },
          { dosage: "5 mg" },
        ],
      },
      null,
      2,
    ),
    timestamp: iso(90),
    wordCount: 22,
    durationMs: 2300,
    speechDurationMs: 11200,
    wasCleanedUp: true,
  },
  {
    text: "Quick reminder: send the discharge summary to the ward before five.",
    timestamp: iso(2),
    wordCount: 12,
    durationMs: 610,
    speechDurationMs: 4100,
    wasCleanedUp: false,
  },
];
const dictionary = [
  { from: "teh", to: "the" },
  { from: "amox", to: "amoxicillin" },
  { from: "b p", to: "blood pressure" },
];
const snippets = [
  { trigger: "sig", expansion: "Kind regards,\nDr. Example\nCardiology" },
  {
    trigger: "follow up",
    expansion:
      "Please book a follow-up appointment in two weeks and bring the latest blood test results along with the medication list. ".repeat(
        3,
      ),
  },
];
const shellAnswers = (extra = {}) =>
  mainAnswers({
    get_history: history,
    get_dictionary: dictionary,
    get_snippets: snippets,
    get_llm_status: { binaryDownloaded: true, modelDownloaded: true, serverRunning: true },
    get_audio_devices: [
      { name: "Default", id: "default" },
      { name: "USB Microphone", id: "USB Microphone" },
    ],
    get_input_level: 0.35,
    "plugin:app|version": "1.2.5",
    ...extra,
  });
const nav = (label) => (page) => page.getByRole("button", { name: label }).first().click();
const shellScenarios = [
  { name: "shell-workspace" },
  { name: "shell-workspace-prescription", act: (page) => page.getByTestId("history-entry").nth(1).click() },
  {
    name: "shell-workspace-empty",
    answers: {
      get_history: [],
      get_llm_status: { binaryDownloaded: false, modelDownloaded: false, serverRunning: false },
    },
  },
  {
    name: "shell-workspace-no-match",
    act: (page) => page.getByPlaceholder("Search transcript history").fill("  zebra "),
  },
  { name: "shell-dictionary", act: nav("Dictionary") },
  {
    name: "shell-dictionary-near-limit",
    answers: { get_dictionary: Array.from({ length: 450 }, (_, i) => ({ from: `word ${i}`, to: `Word ${i}` })) },
    act: nav("Dictionary"),
  },
  { name: "shell-snippets", act: nav("Snippets") },
  {
    name: "shell-snippets-editing",
    act: async (page) => {
      await nav("Snippets")(page);
      await page.getByRole("button", { name: "Edit sig" }).click();
    },
  },
  { name: "shell-settings", viewport: { width: 1200, height: 2700 }, act: nav("Settings") },
  {
    name: "shell-settings-gujarati",
    viewport: { width: 1200, height: 2700 },
    answers: {
      get_settings: { ...settings, language: "gujarati" },
      get_hotkey_status: "accessibility_required",
      check_accessibility_permission: false,
    },
    act: nav("Settings"),
  },
  {
    name: "shell-settings-capturing",
    act: async (page) => {
      await nav("Settings")(page);
      await page.getByRole("button", { name: "Change" }).click();
      await page.keyboard.down("Alt");
      await page.keyboard.down("Space");
    },
  },
  { name: "shell-about", act: (page) => page.getByTestId("version").click() },
  {
    name: "shell-saved",
    act: async (page) => {
      await nav("Settings")(page);
      await page.getByRole("switch", { name: "Completion sound" }).click();
    },
  },
].map(({ name, answers = {}, held = [], act, viewport = main }) => ({
  name,
  viewport,
  native: { label: "settings", answers: shellAnswers({ update_settings: null, ...answers }), held },
  act,
}));

// The pages outside the program: no window label, so the address picks the page.
const siteScenarios = [
  { name: "site-landing", path: "index.html" },
  { name: "site-app-preview", path: "index.html?mode=app" },
].map(({ name, path }) => ({
  name,
  path,
  viewport: { width: 1400, height: 900 },
  fullPage: true,
  native: { label: null, answers: {}, held: [] },
}));

scenarios.push(...signInScenarios, ...onboardingScenarios, ...shellScenarios, ...siteScenarios);

const userData = mkdtempSync(join(tmpdir(), "bransel-shots-"));
const context = await chromium.launchPersistentContext(userData, {
  executablePath: browserPath,
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});

let failures = 0;
try {
  await context.route(`${origin}/**`, (route) => {
    const path = normalize(decodeURIComponent(new URL(route.request().url()).pathname)).replace(/^\/+/, "");
    const file = path && existsSync(join(dist, path)) ? join(dist, path) : join(dist, "index.html");
    const headers = { "content-type": types[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) headers["content-security-policy"] = policy;
    return route.fulfill({ status: 200, headers, body: readFileSync(file) });
  });

  for (const scenario of scenarios) {
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(String(e)));
    page.on("console", (m) => m.type() === "error" && !m.text().includes("Failed to") && problems.push(m.text()));
    await page.setViewportSize(scenario.viewport ?? { width: 300, height: 64 });
    await page.addInitScript(nativeStandIn, scenario.native);
    await page.goto(
      `${origin}/${scenario.path ?? (scenario.native.label === "overlay" ? "overlay.html" : "index.html")}`,
    );
    await settle(page);
    if (scenario.act) await scenario.act(page);
    await settle(page);
    // Animations finished (endless ones at their start), so that two runs give the same pictures.
    await page.screenshot({
      path: join(out, `${scenario.name}.png`),
      omitBackground: true,
      fullPage: scenario.fullPage,
      animations: "disabled",
    });
    const calls = await page.evaluate(() => window.__native.calls.map(([c]) => c));
    console.log(`${scenario.name}: ${calls.filter((c) => !c.startsWith("get_")).join(", ") || "-"}`);
    if (problems.length) {
      failures++;
      console.error(`  problems: ${problems.join(" | ")}`);
    }
    await page.close();
  }
} finally {
  await context.close();
  rmSync(userData, { recursive: true, force: true });
}
if (failures) process.exit(1);
