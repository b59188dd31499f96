"""What the program's pages show, read and clicked through the DevTools client."""
import json


def click_button(page, text):
    """Clicks the first button whose text starts with `text`; true when there was one."""
    return page.evaluate(
        f"(() => {{ const b = [...document.querySelectorAll('button')]"
        f".find(b => b.textContent.trim().startsWith({json.dumps(text)}) && !b.disabled);"
        f" if (b) b.click(); return !!b; }})()")


def screen_of(page):
    return page.evaluate("document.querySelector('[data-screen]')?.getAttribute('data-screen') ?? null")


def page_text(page):
    return page.evaluate("document.body.innerText")
