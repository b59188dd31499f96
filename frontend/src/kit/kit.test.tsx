import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SegmentedControl } from "./SegmentedControl";
import { SelectMenu } from "./SelectMenu";
import { ToggleSwitch } from "./ToggleSwitch";

afterEach(cleanup);

describe("ToggleSwitch", () => {
  it("reports the opposite value, and nothing while disabled", () => {
    const onChange = vi.fn();
    const { rerender } = render(<ToggleSwitch checked={false} onChange={onChange} />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onChange).toHaveBeenCalledWith(true);
    rerender(<ToggleSwitch checked onChange={onChange} disabled />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("true");
  });
});

describe("SelectMenu", () => {
  const days = [
    { value: 0, label: "Forever" },
    { value: 7, label: "7 days" },
    { value: 30, label: "30 days" },
  ];

  it.each([
    [7, undefined, "7 days"],
    ["7", undefined, "Select..."],
    [99, "Choose a period", "Choose a period"],
  ])("value %j with placeholder %j shows %j", (value, placeholder, text) => {
    render(<SelectMenu options={days} value={value as number} onChange={() => {}} placeholder={placeholder} />);
    expect(screen.getByRole("button", { expanded: false }).textContent).toBe(text);
  });

  it("opens below its field in a layer on the body, follows scrolling, and reports even the current value", () => {
    const onChange = vi.fn();
    render(
      <div data-testid="host">
        <SelectMenu options={days} value={7} onChange={onChange} />
      </div>,
    );
    const field = screen.getByRole("button", { expanded: false });
    let bottom = 140;
    field.getBoundingClientRect = () => ({ bottom, left: 20, width: 200 }) as DOMRect;
    fireEvent.click(field);
    const list = screen.getByRole("listbox");
    expect(list.parentElement).toBe(document.body);
    expect([list.style.top, list.style.left, list.style.width]).toEqual(["144px", "20px", "200px"]);
    bottom = 100;
    fireEvent.scroll(screen.getByTestId("host"));
    expect(screen.getByRole("listbox").style.top).toBe("104px");
    fireEvent.click(screen.getByRole("option", { name: "7 days" }));
    expect(onChange).toHaveBeenCalledWith(7);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("closes without a choice on a press outside, and on a second click of the field", () => {
    const onChange = vi.fn();
    render(<SelectMenu options={days} value={0} onChange={onChange} />);
    const field = screen.getByRole("button", { expanded: false });
    fireEvent.click(field);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(field);
    fireEvent.click(field);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("SegmentedControl", () => {
  it("reports a click also on the selected option", () => {
    const onChange = vi.fn();
    const options = [
      { value: "top", label: "Top" },
      { value: "bottom", label: "Bottom" },
    ];
    render(<SegmentedControl options={options} value="bottom" onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: "Bottom" }));
    fireEvent.click(screen.getByRole("button", { name: "Top" }));
    expect(onChange.mock.calls).toEqual([["bottom"], ["top"]]);
  });
});
