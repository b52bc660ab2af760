// Which rows are selected, as in a file manager: a click selects one row, Ctrl+click adds or takes away one,
// Shift+click selects the range from the anchor (the last row clicked or toggled alone), Ctrl+Shift+click
// adds that range; a move with Shift selects the range from where the move began. A range runs over the
// rows shown, in their order. Pure: no document. Each row carries its own mark (Row.selected); `marked`
// hears of every mark that changes, so that the list can draw it.

// A row as the selection sees it: its mark, and its place among the rows shown (-1 when not shown).
export interface Selectable {
    selected: boolean;
    readonly index: number;
}

export interface Modifiers {
    shift: boolean;
    ctrl: boolean; // or Cmd
}

export class Selection<T extends Selectable> {
    private count = 0;
    private anchor: T | null = null; // where a range begins

    constructor(private readonly marked: (row: T, on: boolean) => void) {}

    get size(): number {
        return this.count;
    }

    // Selects exactly `wanted` of `all` (none: an empty selection).
    only(all: readonly T[], wanted: Iterable<T>): void {
        const keep = new Set(wanted);
        for (const row of all) this.mark(row, keep.has(row));
    }

    // A click on `row`, one of the rows shown (`view`) of all the rows there are (`all`).
    click(row: T, view: readonly T[], all: readonly T[], how: Modifiers): void {
        if (how.shift) {
            const range = this.range_to(row, view);
            if (how.ctrl) for (const r of range) this.mark(r, true);
            else this.only(all, range);
        } else if (how.ctrl) {
            this.toggle(row);
        } else {
            this.anchor = row;
            this.only(all, [row]);
        }
    }

    // Ctrl+click, or Space: the row's mark changes, and a range begins there.
    toggle(row: T): void {
        this.mark(row, !row.selected);
        this.anchor = row;
    }

    // Shift+Space: the range from the anchor to `row`.
    select_range(row: T, view: readonly T[], all: readonly T[]): void {
        this.only(all, this.range_to(row, view));
    }

    // A move with Shift from `from` to `to`: the range from the anchor, which is `from` when none is shown.
    extend(from: T, to: T, view: readonly T[], all: readonly T[]): void {
        if (!this.anchor || this.anchor.index < 0) this.anchor = from;
        this.select_range(to, view, all);
    }

    // The rows an action on `row` concerns: the selection when the row is part of it, else the row.
    acting_on(row: T, all: readonly T[]): T[] {
        return row.selected && this.count > 1 ? this.selected(all) : [row];
    }

    // The selected ones of `all`, in its order.
    selected(all: readonly T[]): T[] {
        return this.count === 0 ? [] : all.filter((r) => r.selected);
    }

    // Rows that leave the list: no longer selected, nor where a range begins.
    forget(rows: Iterable<T>): void {
        for (const row of rows) {
            this.mark(row, false);
            if (row === this.anchor) this.anchor = null;
        }
    }

    // The rows shown from the anchor to `row`, both included; from `row` alone when the anchor is not shown.
    private range_to(row: T, view: readonly T[]): T[] {
        const from = this.anchor && this.anchor.index >= 0 ? this.anchor.index : row.index;
        const [a, b] = from <= row.index ? [from, row.index] : [row.index, from];
        return view.slice(a, b + 1);
    }

    private mark(row: T, on: boolean): void {
        if (row.selected === on) return;
        row.selected = on;
        this.count += on ? 1 : -1;
        this.marked(row, on);
    }
}
