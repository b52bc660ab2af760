// A row's name edited in place: artist, title and revision labels, three fields prefilled with what the row
// will be called now, right below the row. The row's own new name ("→ MP3/Artist—Title (mix2).mp3") follows
// each keystroke; Enter (or "Keep", or the focus leaving the fields) keeps the name, Escape (or "Cancel")
// gives the row back the name it had. "Rules' name" empties the edit: the naming rules name the file again.
// An empty artist or title is the rules' own; an empty revision field is no labels at all.

import type { FileList } from "../list/list";
import { effective_parts, type Row } from "../list/rows";
import { edit_of, labels_text, next_revision, parse_labels, with_first } from "./edits";
import type { NameChanges } from "./name_changes";
import type { RevisionMenu } from "./revision_menu";

function element<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
}

function field(id: string, label: string): [HTMLLabelElement, HTMLInputElement] {
    const wrap = element("label", "ed-field");
    wrap.htmlFor = id;
    const input = element("input", "field");
    input.id = id;
    input.type = "text";
    input.autocomplete = "off";
    input.spellcheck = false;
    wrap.append(element("span", "field-label", label), input);
    return [wrap, input];
}

function button(id: string, cls: string, text: string): HTMLButtonElement {
    const b = element("button", cls, text);
    b.type = "button";
    b.id = id;
    return b;
}

export class RowEditor {
    readonly li = element("div", "editor");
    private readonly artist: HTMLInputElement;
    private readonly title: HTMLInputElement;
    private readonly labels: HTMLInputElement;
    private readonly next = button("ed-next", "secondary small ed-next", "+");
    private readonly rules = button("ed-rules", "ghost small", "Rules\u2019 name");
    private row: Row | null = null;
    private before: Row["edit"] = null; // the row's edit when the editor opened

    constructor(
        private readonly list: FileList,
        private readonly name_changes: NameChanges,
        private readonly menu: RevisionMenu,
    ) {
        this.li.setAttribute("role", "group");
        const fields = element("div", "ed-fields");
        let wrap: HTMLLabelElement;
        [wrap, this.artist] = field("ed-artist", "Artist");
        fields.append(wrap);
        [wrap, this.title] = field("ed-title", "Title");
        fields.append(wrap);
        [wrap, this.labels] = field("ed-labels", "Revisions");
        this.labels.placeholder = "none";
        this.next.setAttribute("aria-label", "Next revision");
        this.next.dataset.tip = "Next revision (+ on the row)";
        const rev = element("div", "ed-rev");
        rev.append(this.labels, this.next);
        wrap.append(rev);
        fields.append(wrap);
        const actions = element("div", "ed-actions");
        const keep = button("ed-keep", "primary small", "Keep");
        const cancel = button("ed-cancel", "ghost small", "Cancel");
        keep.setAttribute("aria-keyshortcuts", "Enter");
        cancel.setAttribute("aria-keyshortcuts", "Escape");
        actions.append(element("span", "ed-hint", "Enter keeps \u00b7 Escape cancels"), element("span", "spacer"), this.rules, cancel, keep);
        this.li.append(fields, actions);

        for (const input of [this.artist, this.title, this.labels]) input.addEventListener("input", () => this.preview());
        keep.addEventListener("click", () => this.keep());
        cancel.addEventListener("click", () => this.cancel());
        this.rules.addEventListener("click", () => this.to_rules());
        this.next.addEventListener("click", () => void this.next_revision());
        this.li.addEventListener("keydown", (e) => {
            if (e.key === "Escape") this.cancel();
            else if (e.key === "Enter" && (e.target as Element).tagName === "INPUT") this.keep();
            else return;
            e.preventDefault();
            e.stopPropagation();
        });
        // Elsewhere on the page (not the revision menu, not another window): the name is kept.
        this.li.addEventListener("focusout", (e) => {
            const to = e.relatedTarget as Node | null;
            if (this.li.contains(to) || this.menu.open) return;
            queueMicrotask(() => {
                if (this.row && !this.menu.open && document.hasFocus() && !this.li.contains(document.activeElement)) {
                    this.keep(false);
                }
            });
        });
    }

    get open(): boolean {
        return this.row !== null;
    }

    // Opens the editor below the row, the focus in `first` (the artist field unless told).
    open_for(row: Row, first: "artist" | "title" | "labels" = "artist"): void {
        if (!this.name_changes.editable(row)) return;
        if (this.row) this.keep(false);
        this.row = row;
        this.before = row.edit;
        const now = effective_parts(row);
        this.artist.value = now.artistMissing ? "" : now.artist;
        this.title.value = now.titleMissing ? "" : now.title;
        this.labels.value = labels_text(now.tags);
        this.artist.placeholder = row.parts.artistMissing ? "none" : row.parts.artist;
        this.title.placeholder = row.parts.title;
        this.li.setAttribute("aria-label", `Name of ${row.entry.name}`);
        this.show_rules();
        this.list.open_editor(row, this.li);
        const input = first === "title" ? this.title : first === "labels" ? this.labels : this.artist;
        input.focus({ preventScroll: true });
        input.select();
    }

    // The fields as typed, as the row's edit.
    private draft() {
        return edit_of(this.row!.parts, { artist: this.artist.value, title: this.title.value, labels: this.labels.value });
    }

    private preview(): void {
        if (!this.row) return;
        this.list.set_edit(this.row, this.draft());
        this.show_rules();
    }

    private show_rules(): void {
        this.rules.disabled = this.row !== null && this.row.edit === null;
    }

    private to_rules(): void {
        const row = this.row;
        if (!row) return;
        this.artist.value = row.parts.artistMissing ? "" : row.parts.artist;
        this.title.value = row.parts.titleMissing ? "" : row.parts.title;
        this.labels.value = labels_text(row.parts.tags);
        this.preview();
        this.artist.focus();
    }

    private async next_revision(): Promise<void> {
        const labels = parse_labels(this.labels.value);
        let next = next_revision(labels);
        if (!next) {
            const kind = await this.menu.choose(this.next);
            if (!kind || !this.row) return;
            next = with_first(labels, kind);
        }
        this.labels.value = labels_text(next);
        this.preview();
    }

    // Keeps the name as typed: one step of the list's history.
    keep(refocus = true): void {
        const row = this.row;
        if (!row) return;
        const edit = this.draft();
        this.close(row, refocus);
        this.list.set_edit(row, this.before);
        this.name_changes.apply([[row, edit]], `Name of ${row.entry.name} changed`);
    }

    cancel(): void {
        const row = this.row;
        if (!row) return;
        this.close(row, true);
        this.list.set_edit(row, this.before);
    }

    private close(row: Row, refocus: boolean): void {
        this.row = null;
        this.list.close_editor();
        if (refocus && this.list.get(row.id) === row) this.list.focus(row);
    }
}
