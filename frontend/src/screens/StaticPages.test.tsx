import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { AppPreviewPage } from "./AppPreviewPage";
import { codeSamples, LandingPage } from "./LandingPage";

describe("static pages", () => {
  it("the landing page links its sections and switches code samples", () => {
    const { container } = render(<LandingPage />);
    const links = Array.from(container.querySelectorAll("a")).map((a) => a.getAttribute("href"));
    expect(links).toEqual(
      expect.arrayContaining(["#platform", "#developers", "#assistant", "#integrations", "?mode=app"]),
    );
    for (const id of ["platform", "developers", "assistant", "integrations"]) {
      expect(container.querySelector(`#${id}`)).not.toBeNull();
    }
    expect(container.querySelector("pre")?.textContent).toBe(codeSamples.javascript);
    fireEvent.click(screen.getByRole("tab", { name: "python" }));
    expect(container.querySelector("pre")?.textContent).toBe(codeSamples.python);
    expect(screen.getByRole("tab", { name: "python" }).getAttribute("aria-selected")).toBe("true");
  });

  it("the app preview shows its fixed labels", () => {
    render(<AppPreviewPage />);
    for (const label of [
      "Application preview",
      "Recording and connected",
      "Hold to dictate",
      "Connected to local API",
      "Push to EHR",
    ]) {
      expect(screen.getAllByText(label).length).toBeGreaterThan(0);
    }
  });
});
