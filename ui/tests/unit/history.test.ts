// The list's history: steps taken back and done again in order, and a new step forgets what was undone.
import { describe, expect, it } from "vitest";
import { History, type Step } from "../../src/edits/history";

// A step that writes what happens to it into `log`.
function step(what: string, log: string[]): Step {
    return { what, undo: () => log.push(`undo ${what}`), redo: () => log.push(`redo ${what}`) };
}

describe("History", () => {
    it("takes steps back newest first and does them again in turn", () => {
        const log: string[] = [];
        const h = new History();
        h.record(step("a", log));
        h.record(step("b", log));
        expect(h.undo()?.what).toBe("b");
        expect(h.undo()?.what).toBe("a");
        expect(h.undo()).toBeNull();
        expect(h.redo()?.what).toBe("a");
        expect(h.redo()?.what).toBe("b");
        expect(h.redo()).toBeNull();
        expect(log).toEqual(["undo b", "undo a", "redo a", "redo b"]);
    });

    it("forgets what was undone once a new step is made", () => {
        const log: string[] = [];
        const h = new History();
        h.record(step("removed 3 files", log));
        h.undo();
        expect(h.can_redo).toBe(true);
        h.record(step("artist typed", log));
        expect(h.can_redo).toBe(false);
        expect(h.redo()).toBeNull();
        expect(h.undo()?.what).toBe("artist typed");
        expect(h.undo()).toBeNull();
        expect(log).toEqual(["undo removed 3 files", "undo artist typed"]);
    });
});
