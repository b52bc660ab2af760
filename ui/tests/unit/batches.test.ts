import { describe, expect, it } from "vitest";
import { began_text } from "../../src/batch/batches";

// The clock a batch was written with is the one shown, whatever the page's own time zone.
describe("began_text: when a kept batch began", () => {
    const now = new Date(2025, 2, 7, 9, 30); // 7 Mar 2025, local
    it.each([
        ["today", "2025-03-07T15:15:02+01:00", "Today, 15:15"],
        ["yesterday", "2025-03-06T23:59:59-05:00", "Yesterday, 23:59"],
        ["the day before", "2025-03-05T00:01:00+00:00", "5 Mar 2025, 00:01"],
        ["a year before, the same day", "2024-03-07T08:00:00+01:00", "7 Mar 2024, 08:00"],
        ["across a new year", "2024-12-31T10:00:00+01:00", "31 Dec 2024, 10:00"],
        ["nothing readable", "yesterday", ""],
    ])("%s", (_, started, expected) => {
        expect(began_text(started, now)).toBe(expected);
    });
    it("takes yesterday across the first of a month", () => {
        expect(began_text("2025-02-28T20:00:00+01:00", new Date(2025, 2, 1, 8, 0))).toBe("Yesterday, 20:00");
    });
});
