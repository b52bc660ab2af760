// Changes of the rows' names, each one step of the list's history: a row's name edited in place, an artist
// given to several rows, the next revision of one or more rows. Rows held by a running batch, and rows
// done already, keep their names.

import type { FileList } from "../list/list";
import { can_edit, effective_parts, type Row } from "../list/rows";
import { plural } from "../shell/words";
import { NO_EDIT, edited_parts, is_edited, labels_text, next_revision, same_edit, same_labels, with_first, type NameEdit } from "./edits";
import type { History } from "./history";
import type { KeptEdits } from "./kept_edits";
import type { RevisionMenu } from "./revision_menu";

export class NameChanges {
    constructor(
        private readonly list: FileList,
        private readonly history: History,
        private readonly menu: RevisionMenu,
        private readonly held: (row: Row) => boolean, // by a running batch
        private readonly changed: () => void,
        private readonly say: (text: string) => void,
        private readonly kept_edits: KeptEdits,
    ) {}

    editable(row: Row): boolean {
        return can_edit(row) && !this.held(row);
    }

    // The rows an action on several at once may change: those editable, less the MP3s already named
    // right (gathered under their own line), which only an action on that one row renames.
    in_bulk(rows: readonly Row[]): Row[] {
        const editable = rows.filter((r) => this.editable(r));
        return editable.length > 1 ? editable.filter((r) => !r.keeps_name) : editable;
    }

    // Gives each row its edit (null: the rules' name), as one step called `what`. Rows that may not be
    // edited, or whose edit stays as it is, are passed over; false when none was left.
    apply(changes: ReadonlyArray<readonly [Row, NameEdit | null]>, what: string): boolean {
        const kept = changes.filter(([row, edit]) => this.editable(row) && !same_edit(row.edit, edit));
        if (kept.length === 0) return false;
        const before = kept.map(([row]) => row.edit);
        const set = (edits: (NameEdit | null)[]) => {
            kept.forEach(([row], i) => {
                this.list.set_edit(row, edits[i]);
                this.kept_edits.keep(row.entry.identity, row.edit);
            });
            this.changed();
        };
        const after = kept.map(([, edit]) => edit);
        set(after);
        this.history.record({ what, undo: () => set(before), redo: () => set(after) });
        return true;
    }

    // The next revision of each row (see next_revision); rows without a label to go on from get the first
    // of the kind the user picks in the menu shown at `anchor`, once for all of them.
    async next_revision(rows: readonly Row[], anchor: Element): Promise<void> {
        const targets = this.in_bulk(rows);
        if (targets.length === 0) return;
        const next = targets.map((r) => next_revision(effective_parts(r).tags));
        let kind = null;
        if (next.some((n) => n === null)) {
            kind = await this.menu.choose(anchor);
            if (!kind) return;
        }
        const changes = targets.map((r, i) => {
            const labels = next[i] ?? with_first(effective_parts(r).tags, kind!);
            return [r, labels_edit(r, labels)] as const;
        });
        const what =
            targets.length === 1
                ? `Next revision: ${labels_text(edited_parts(targets[0].parts, changes[0][1]).tags)}`
                : `Next revision of ${plural(targets.length, "file", "files")}`;
        if (this.apply(changes, what)) this.say(`${what}.`);
    }
}

// The row's edit with `labels` in place of its labels (none of its own when they are the rules').
export function labels_edit(row: Row, labels: readonly string[]): NameEdit | null {
    const base = row.edit ?? NO_EDIT;
    const same_as_rules = same_labels(labels, row.parts.tags);
    const edit: NameEdit = { ...base, labels: same_as_rules ? null : [...labels] };
    return is_edited(edit) ? edit : null;
}

// ... and with `artist` in place of its artist ("" for the rules' own).
export function artist_edit(row: Row, artist: string): NameEdit | null {
    const edit: NameEdit = { ...(row.edit ?? NO_EDIT), artist: artist === row.parts.artist ? "" : artist };
    return is_edited(edit) ? edit : null;
}
