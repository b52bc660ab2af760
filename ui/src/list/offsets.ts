// Where each row of the virtual list lies: the top of every row shown, one after another from 0, and the
// whole list's height, laid out anew from the rows' heights whenever one changed; and which row lies at a
// given height, by binary search, so that finding the rows in view costs a few steps in 10,000 rows.
// Pure: no document.

export class RowOffsets {
    private tops = new Float64Array(1); // the top of each row; the one after the last is the total height
    private count_ = 0;

    get count(): number {
        return this.count_;
    }

    // The list's whole height.
    get total(): number {
        return this.tops[this.count_];
    }

    // Lays out `count` rows, row i `height(i)` pixels tall, in order (height is called once per row, first
    // to last).
    layout(count: number, height: (i: number) => number): void {
        // Grown to fit, with room to spare; shrunk when far too large for the rows now shown.
        if (this.tops.length < count + 1 || this.tops.length > 2 * (count + 1) + 64) {
            this.tops = new Float64Array(count + 1 + (count >> 2));
        }
        let y = 0;
        for (let i = 0; i < count; ++i) {
            this.tops[i] = y;
            y += height(i);
        }
        this.tops[count] = y;
        this.count_ = count;
    }

    // The top of row i; of the row after the last (i = count): the total height.
    top(i: number): number {
        return this.tops[i];
    }

    // The row at height y: the last one that begins at or before y (the first row for a y above the list,
    // the last for one below it; 0 when there are none).
    row_at(y: number): number {
        let lo = 0;
        let hi = this.count_;
        while (lo < hi) {
            const mid = (lo + hi) >>> 1;
            if (this.tops[mid] <= y) lo = mid + 1;
            else hi = mid;
        }
        return Math.max(0, lo - 1);
    }
}
