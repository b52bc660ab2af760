// The virtual list's row offsets: rows laid out one after another, and the row found at a height.
import { describe, expect, it } from "vitest";
import { RowOffsets } from "../../src/list/offsets";

function laid_out(heights: number[]): RowOffsets {
    const offsets = new RowOffsets();
    offsets.layout(heights.length, (i) => heights[i]);
    return offsets;
}

describe("RowOffsets", () => {
    it("lays rows out one after another, the total after the last", () => {
        const offsets = laid_out([60, 78, 96, 60]);
        expect([0, 1, 2, 3, 4].map((i) => offsets.top(i))).toEqual([0, 60, 138, 234, 294]);
        expect(offsets.total).toBe(294);
        expect(offsets.count).toBe(4);
    });

    // Rows of 60, 78 and 96 px: tops 0, 60 and 138, 234 in all.
    it.each([
        [0, 0],
        [59.5, 0],
        [60, 1], // a row's own top is in it, not in the row above
        [137, 1],
        [138, 2],
        [233, 2],
        [234, 2], // below the list: the last row
        [10_000, 2],
        [-40, 0], // above it: the first
    ])("finds the row at %d px: %d", (y, row) => {
        expect(laid_out([60, 78, 96]).row_at(y)).toBe(row);
    });

    it("finds nothing but row 0 in an empty list, whose height is 0", () => {
        const offsets = laid_out([]);
        expect(offsets.total).toBe(0);
        expect(offsets.row_at(100)).toBe(0);
    });

    it("lays out anew for more rows, and for fewer, with nothing left of the last layout", () => {
        const offsets = laid_out([60, 60]);
        offsets.layout(1000, (i) => (i % 2 ? 78 : 60));
        expect(offsets.top(999)).toBe(500 * 60 + 499 * 78);
        expect(offsets.total).toBe(500 * 60 + 500 * 78);
        expect(offsets.row_at(offsets.total - 1)).toBe(999);
        offsets.layout(3, () => 96);
        expect(offsets.count).toBe(3);
        expect(offsets.total).toBe(288);
        // The fourth row of the long layout is no longer there to be found.
        expect(offsets.row_at(400)).toBe(2);
    });
});
