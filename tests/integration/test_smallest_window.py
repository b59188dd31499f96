"""Every screen of the main window at its smallest size (900 x 600) in the real window under X: each
heading and control can be scrolled into view by the user, inside the window and not covered by
anything; the sign-in screen shows its heading at once, below the window's own controls. With
BRANSEL_SCREENSHOT_DIR set, a picture of each screen is kept there."""
import base64
import json
import os
import pathlib
import unittest

from harness import (Program, click_button, install_model, needs_services, page_text, screen_of, sign_in_on_disk,
                     signed_out_home, wait_until)

SMALLEST = {"width": 900, "height": 600}

# The headings and controls that cannot be brought into view as a user would: each is scrolled into
# view in turn (from every scroll position at its start, and only as far as needed), and named when that
# needed a container scrolled that the user cannot scroll, or when it then lies outside the window or
# under another element.
UNREACHABLE = """(() => {
  const name = (el) => `${el.tagName.toLowerCase()} "${(el.innerText || el.getAttribute('aria-label') || el.placeholder
    || '').trim().replace(/\\s+/g, ' ').slice(0, 50)}"`;
  const scrolled = () => [...document.querySelectorAll('*')].filter((e) => e.scrollTop || e.scrollLeft);
  const userScrolls = (el, axis) => {
    const overflow = getComputedStyle(el)[axis];
    if (el === document.scrollingElement) return overflow !== 'hidden' && overflow !== 'clip';
    return overflow === 'auto' || overflow === 'scroll';
  };
  const found = [];
  for (const el of document.querySelectorAll('h1, h2, h3, button, a, input, select, textarea, [role=switch]')) {
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    if (box.width < 2 || box.height < 2 || style.visibility !== 'visible' || style.pointerEvents === 'none') continue;
    for (const e of scrolled()) e.scrollTop = e.scrollLeft = 0;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    for (let p = el.parentElement; p; p = p.parentElement) {
      if ((p.scrollTop && !userScrolls(p, 'overflowY')) || (p.scrollLeft && !userScrolls(p, 'overflowX'))) {
        found.push(`${name(el)} is reached only by scrolling ${name(p)}, which the user cannot scroll`);
      }
    }
    const r = el.getBoundingClientRect();
    const top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
    const left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth);
    if (bottom - top < Math.min(r.height, 8) || right - left < Math.min(r.width, 8)) {
      found.push(`${name(el)} lies outside the window at ${Math.round(r.left)},${Math.round(r.top)}`);
      continue;
    }
    const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
    if (!hit || !(hit === el || el.contains(hit))) found.push(`${name(el)} is covered by ${hit ? name(hit) : 'nothing'}`);
  }
  for (const e of scrolled()) e.scrollTop = e.scrollLeft = 0;
  return found;
})()"""


# No transition or other animation of an end is running (endless ones, a glow's float, may).
SETTLED = ("document.getAnimations().every((a) => a.playState !== 'running'"
           " || a.effect.getComputedTiming().endTime === Infinity)")


def rect(page, selector):
    return page.evaluate(f"(() => {{ const r = document.querySelector({json.dumps(selector)})"
                         f".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }})()")


def overlaps(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class SmallestWindow(unittest.TestCase):
    def open_window(self, home):
        """The program with its main window shown at the smallest size; its main page."""
        self.program = Program(home, platform="xcb")
        self.addCleanup(self.program.terminate)
        page = self.program.connect()["settings"]
        page.invoke("plugin:window|show")
        self.assertEqual(page.invoke("plugin:window|set_size", SMALLEST), {"ok": True, "value": None})
        wait_until(lambda: page.evaluate("[innerWidth, innerHeight]") == [900, 600], what="the window at 900 x 600")
        return page

    def assert_reachable(self, page, scene):
        wait_until(lambda: page.evaluate(SETTLED), what=f"the {scene} screen's transitions ended")
        self.picture(page, scene)
        self.assertEqual(page.evaluate(UNREACHABLE), [], scene)

    def picture(self, page, scene):
        out = os.environ.get("BRANSEL_SCREENSHOT_DIR")
        if not out:
            return
        shot = page.command("Page.captureScreenshot", format="png")
        pathlib.Path(out).mkdir(parents=True, exist_ok=True)
        (pathlib.Path(out) / f"smallest-{scene}.png").write_bytes(base64.b64decode(shot["data"]))


@needs_services
class SignInAtTheSmallestSize(SmallestWindow):
    def setUp(self):
        self.home, self.visits = signed_out_home(self, browser_follows=False)
        self.main = self.open_window(self.home)
        wait_until(lambda: screen_of(self.main) == "SignInScreen", what="the sign-in screen")
        wait_until(lambda: "Browser sign-in uses" in page_text(self.main), what="the account service named")

    def heading_in_view(self):
        """The heading's box and the controls' boxes, at the scroll position of the moment."""
        heading = rect(self.main, "h1")
        self.assertEqual(self.main.evaluate("document.querySelector('h1').innerText"), "Bransel Flow")
        hit = self.main.evaluate("(() => { const h = document.querySelector('h1'); const r = h.getBoundingClientRect();"
                                 " const at = document.elementFromPoint(r.left + 20, (r.top + r.bottom) / 2);"
                                 " return !!at && h.contains(at); })()")
        return heading, hit

    def test_the_heading_shows_below_the_window_controls_and_the_rest_scrolls_into_view(self):
        heading, hit = self.heading_in_view()
        self.assertGreaterEqual(heading[1], 0, heading)
        self.assertLessEqual(heading[3], 600, heading)
        self.assertTrue(hit, "the heading is covered")
        controls = rect(self.main, "[data-testid=window-strip] button[aria-label=Minimize]")
        strip_end = rect(self.main, "[data-testid=window-strip] button[aria-label=Close]")
        dark_panel = "[data-screen=SignInScreen] .bg-gradient-to-b.from-panel-dark-top"
        scroller = "[data-testid=sign-in-scroll]"
        for scroll in ("0", "1e6"):
            self.main.evaluate(f"document.querySelector('{scroller}').scrollTop = {scroll}")
            panel, shown = rect(self.main, dark_panel), rect(self.main, scroller)
            visible = [max(panel[0], shown[0]), max(panel[1], shown[1]), min(panel[2], shown[2]),
                       min(panel[3], shown[3])]
            self.assertFalse(overlaps([controls[0], controls[1], strip_end[2], strip_end[3]], visible),
                             f"the window's controls over the dark panel at scroll {scroll}")
        self.main.evaluate(f"document.querySelector('{scroller}').scrollTop = 0")
        self.assert_reachable(self.main, "signin")

        # Waiting for the browser: the cancel button and the waiting texts.
        self.assertTrue(click_button(self.main, "Open browser sign-in"))
        wait_until(lambda: "Cancel sign-in" in page_text(self.main), what="the cancel button")
        self.assert_reachable(self.main, "signin-waiting")


@needs_services
class OnboardingAndShellAtTheSmallestSize(SmallestWindow):
    def setUp(self):
        self.home, _ = signed_out_home(self)
        sign_in_on_disk(self.home)
        install_model(self.home)
        self.main = self.open_window(self.home)

    def step(self):
        return self.main.evaluate("document.querySelector('[data-step]')?.getAttribute('data-step') ?? null")

    def test_every_onboarding_step_and_every_page_of_the_shell_fits_or_scrolls(self):
        # With no language-model server on this machine, the models step stays at the speech model ready
        # and the cleanup failed, its fullest view.
        for step, button in (("welcome", "Get Started"), ("hotkey", "Continue"),
                             ("models", "Start using Bransel Flow"), ("privacy", "Skip")):
            wait_until(lambda: self.step() == step, what=f"the {step} step")
            if step == "models":
                wait_until(lambda: "Basic transcription is ready!" in page_text(self.main), timeout=60,
                           what="the speech model found on disk")
            self.assert_reachable(self.main, f"onboarding-{step}")
            wait_until(lambda: click_button(self.main, button), what=f"the {step} step's {button!r} button")

        wait_until(lambda: screen_of(self.main) == "MainShell", what="the main shell")
        for page in ("Workspace", "Dictionary", "Snippets", "Settings"):
            self.assertTrue(click_button(self.main, page), page)
            self.assert_reachable(self.main, f"shell-{page.lower()}")


if __name__ == "__main__":
    unittest.main()
