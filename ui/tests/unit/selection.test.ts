// The list's selection as a file manager's: clicks with and without Shift and Ctrl, Space, moves with Shift,
// and rows that leave the list.
import { describe, expect, it } from "vitest";
import { Selection, type Modifiers } from "../../src/list/selection";

interface Item {
    name: string;
    selected: boolean;
    index: number;
}

// Rows a to f, all of them shown unless `hidden` says otherwise; the marks drawn are logged.
function setup(hidden = "") {
    const all: Item[] = [..."abcdef"].map((name) => ({ name, selected: false, index: -1 }));
    const view = all.filter((r) => !hidden.includes(r.name));
    view.forEach((r, i) => (r.index = i));
    const drawn: string[] = [];
    const selection = new Selection<Item>((row, on) => drawn.push(`${row.name}${on ? "+" : "-"}`));
    const row = (name: string) => all.find((r) => r.name === name)!;
    const picked = () => selection.selected(all).map((r) => r.name).join("");
    const click = (name: string, how: Partial<Modifiers> = {}) =>
        selection.click(row(name), view, all, { shift: false, ctrl: false, ...how });
    return { all, view, drawn, selection, row, picked, click };
}

const PLAIN = {};
const SHIFT = { shift: true };
const CTRL = { ctrl: true };
const BOTH = { shift: true, ctrl: true };

describe("Selection", () => {
    it.each([
        ["a click selects that row alone", [["b", PLAIN], ["d", PLAIN]], "d"],
        ["Ctrl+click adds a row and takes it away again", [["b", PLAIN], ["d", CTRL], ["e", CTRL], ["d", CTRL]], "be"],
        ["Shift+click selects the range from the last row clicked", [["b", PLAIN], ["e", SHIFT]], "bcde"],
        ["... backwards too, in place of the range before", [["e", PLAIN], ["f", SHIFT], ["c", SHIFT]], "cde"],
        ["... from the row Ctrl+clicked last", [["a", PLAIN], ["d", CTRL], ["f", SHIFT]], "def"],
        ["Ctrl+Shift+click adds the range to what is selected", [["a", PLAIN], ["d", CTRL], ["f", BOTH]], "adef"],
        ["Shift+click with nothing clicked before selects the row", [["c", SHIFT]], "c"],
    ] as const)("%s", (_, clicks, after) => {
        const s = setup();
        for (const [name, how] of clicks) s.click(name, how);
        expect(s.picked()).toBe(after);
        expect(s.selection.size).toBe(after.length);
    });

    it("runs a range over the rows shown only, and from the row itself when the anchor is not shown", () => {
        const s = setup("c");
        s.click("b");
        s.click("e", SHIFT);
        expect(s.picked()).toBe("bde");
        // The anchor filtered out of the view since (its index -1).
        const gone = setup();
        gone.click("a");
        gone.row("a").index = -1;
        gone.click("e", SHIFT);
        expect(gone.picked()).toBe("e");
    });

    it("moves with Shift from the row the move began at, and on from the anchor", () => {
        const s = setup();
        s.selection.extend(s.row("b"), s.row("c"), s.view, s.all);
        s.selection.extend(s.row("c"), s.row("d"), s.view, s.all);
        expect(s.picked()).toBe("bcd");
        s.selection.extend(s.row("d"), s.row("a"), s.view, s.all);
        expect(s.picked()).toBe("ab");
        // Space: a row of its own, where the next range begins.
        s.selection.toggle(s.row("f"));
        expect(s.picked()).toBe("abf");
        s.selection.select_range(s.row("d"), s.view, s.all);
        expect(s.picked()).toBe("def");
        // An anchor no longer shown: the move's own row begins the range.
        s.row("f").index = -1;
        s.selection.extend(s.row("b"), s.row("c"), s.view, s.all);
        expect(s.picked()).toBe("bc");
    });

    it("acts on the selection for a row in it, else on the row alone", () => {
        const s = setup();
        s.click("b");
        expect(s.selection.acting_on(s.row("b"), s.all).map((r) => r.name)).toEqual(["b"]);
        s.click("d", SHIFT);
        expect(s.selection.acting_on(s.row("c"), s.all).map((r) => r.name)).toEqual(["b", "c", "d"]);
        expect(s.selection.acting_on(s.row("f"), s.all).map((r) => r.name)).toEqual(["f"]);
    });

    it("forgets rows that leave the list, the anchor among them", () => {
        const s = setup();
        s.click("b");
        s.click("c", SHIFT);
        s.selection.forget([s.row("b"), s.row("e")]);
        expect(s.picked()).toBe("c");
        expect(s.selection.size).toBe(1);
        // With its anchor gone, a range begins at the row clicked.
        s.click("e", SHIFT);
        expect(s.picked()).toBe("e");
    });

    it("draws each mark that changes, once", () => {
        const s = setup();
        s.click("b");
        s.click("d", SHIFT);
        s.selection.only(s.all, [s.row("c"), s.row("d")]);
        expect(s.drawn).toEqual(["b+", "c+", "d+", "b-"]);
    });
});
