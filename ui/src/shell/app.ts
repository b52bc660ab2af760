// The page's controller: wires the engine status, the listing, the batch controls, the watched folder, the
// names (the row editor, next revision, the artist box), the selection, the list's history and the status
// line together, and holds the functions the program calls (window.App). Every name and message reaches
// the document as text, never as markup.

import { BatchesView } from "../batch/batches";
import { BatchControls } from "../batch/controls";
import { ArtistBox } from "../edits/artist";
import { History } from "../edits/history";
import { KeptEdits } from "../edits/kept_edits";
import { NameChanges } from "../edits/name_changes";
import { RevisionMenu } from "../edits/revision_menu";
import { RowEditor } from "../edits/row_editor";
import { SelectionBar } from "../edits/selection_bar";
import { Suggested } from "../edits/suggested";
import { connect } from "../host/bridge";
import type { Bridge, PageApi } from "../host/types";
import { AlreadyNamedLine } from "../list/already_named";
import { Measuring } from "../list/levels";
import { FileList } from "../list/list";
import type { Row } from "../list/rows";
import { can_edit } from "../list/rows";
import { Listing } from "../listing/listing";
import { Player, PlayerStrip, play_state_of, SEEK_STEP } from "../player/player";
import { Watch } from "../watch/watch";
import { paint_play } from "../list/row_view";
import { on_waveform_click, set_playhead } from "../list/waveform";
import { $ } from "./dom";
import { Engine, warn_without_host } from "./engine";
import { Presses } from "./presses";
import { Status, idle_text } from "./status";
import { Tip } from "./tip";

export class Controller {
    private readonly app = $("app");
    private readonly status = new Status();
    private readonly history = new History();
    private readonly presses = new Presses();
    private readonly list: FileList;
    private readonly engine: Engine;
    private readonly batches: BatchControls;
    private readonly listing: Listing;
    private readonly name_changes: NameChanges;
    private readonly menu = new RevisionMenu();
    private readonly editor: RowEditor;
    private readonly artist: ArtistBox;
    private readonly suggested: Suggested;
    private readonly selection: SelectionBar;
    private readonly measuring: Measuring;
    private readonly already_named: AlreadyNamedLine;
    private readonly watch: Watch;
    private readonly kept: BatchesView;
    private readonly player: Player;

    constructor(bridge: Promise<Bridge> = connect()) {
        const refresh = () => this.refresh();
        this.list = new FileList($("list") as HTMLUListElement, {
            remove: (rows) => this.listing.remove(rows),
            edit: (row) => this.editor.open_for(row),
            artist: (row) => this.artist.show_missing(row),
            next_revision: (rows) => void this.name_changes.next_revision(rows, this.list.element_of(rows[0]) ?? this.list.ul),
            accept: (rows) => this.suggested.accept(rows),
            selected: () => this.selection?.render((r) => this.name_changes.editable(r), (r) => !this.batches.holds(r)),
            scrolled: () => this.batches.scrolled(),
        });
        this.measuring = new Measuring(bridge, (row) => this.list.redraw(row as Row));
        this.player = new Player(
            bridge,
            () => this.list.all(),
            (row) => {
                const el = this.list.element_of(row);
                if (el) paint_play(el, row);
                if (!play_state_of(row)) set_playhead(row.id, null);
            },
            (text) => this.status.say(text),
            new PlayerStrip(this.list.ul),
        );
        // The playing row's waveform shows where it is; a click on a waveform plays its row from there.
        this.player.on_time = (row, seconds, duration) => {
            if (play_state_of(row)) set_playhead(row.id, duration ? seconds / duration : 0);
        };
        on_waveform_click((id, fraction) => {
            const row = this.list.get(id);
            if (row && this.player.can_play(row)) this.player.play_at(row, fraction);
        });
        this.list.watch = {
            added: (rows) => {
                this.measuring.listed(rows);
                this.suggested.added(rows);
            },
            removed: (rows) => {
                this.measuring.removed(rows);
                this.suggested.removed(rows);
                this.player.removed(rows as Row[]);
            },
            cleared: () => {
                this.measuring.cleared();
                this.suggested.cleared();
                this.player.stop();
            },
        };
        // The row's play control: a click plays (or pauses) that row, and selects nothing.
        this.list.ul.addEventListener(
            "click",
            (e) => {
                const target = e.target as Element;
                const row = target.closest(".play") ? this.list.row_of(target) : undefined;
                if (!row || !this.player.can_play(row)) return;
                e.stopPropagation();
                this.player.toggle(row);
            },
            true,
        );
        this.engine = new Engine(bridge, refresh);
        this.batches = new BatchControls(bridge, this.list, this.engine, this.status, this.history, this.presses, refresh);
        const kept_edits = new KeptEdits();
        this.listing = new Listing(bridge, this.list, this.batches, this.status, this.history, refresh, kept_edits);
        this.name_changes = new NameChanges(
            this.list,
            this.history,
            this.menu,
            (row) => this.batches.holds(row),
            refresh,
            (t) => this.status.say(t),
            kept_edits,
        );
        this.suggested = new Suggested(this.list, this.name_changes, refresh, (t) => this.status.say(t));
        this.editor = new RowEditor(this.list, this.name_changes, this.menu);
        this.artist = new ArtistBox(this.list, this.name_changes);
        this.selection = new SelectionBar(
            this.list,
            this.name_changes,
            this.artist,
            (rows) => this.listing.remove(rows),
            this.suggested,
        );
        this.already_named = new AlreadyNamedLine(this.list, refresh);
        this.watch = new Watch(bridge, this.list, this.batches, this.engine, this.status, refresh);
        this.kept = new BatchesView(bridge, this.status, (report, this_run) =>
            this.batches.undone(report, this_run ? undefined : new Set()),
        );
        this.batches.after_undo = () => this.kept.changed();
        new Tip(this.list);
        document.addEventListener("keydown", (e) => this.key(e));
        this.refresh();
        this.engine.check();
        warn_without_host(bridge);
        // Once the page has been drawn, before any file comes.
        requestAnimationFrame(() => setTimeout(() => this.list.warm_up(), 0));
    }

    // The functions the program calls. Unknown ids (rows removed meanwhile) are ignored.
    readonly api: PageApi = {
        addFiles: (entries) => this.listing.files_added(entries),
        progress: (id, percent) => this.batches.progress(id, percent),
        fileDone: (id) => this.batches.file_done(id),
        fileError: (id, message) => this.batches.file_error(id, message),
        fileNote: (id, text) => this.batches.file_note(id, text),
        allDone: (summary) => this.batches.all_done(summary),
        listingStarted: (id, source) => this.listing.listing_started(id, source),
        listingRows: (id, entries, read, total) => this.listing.listing_rows(id, entries, read, total),
        listingDone: (id, outcome) => this.listing.listing_done(id, outcome),
        loudness: (files) => this.measuring.loudness(files),
        resultLoudness: (id, figures) => this.measuring.result(this.list.get(id), figures),
        watching: (begun) => this.watch.watching(begun),
        watchOffer: (offer) => this.watch.offer(offer),
        watchExisting: (counts) => this.watch.existing_taken(counts),
        watchLimit: (limit) => this.watch.limit(limit),
        watchSeen: (path) => this.watch.seen(path),
        watchFile: (id, entry) => this.watch.file(id, entry),
        watchProgress: (id, percent) => this.watch.progress(id, percent),
        watchDone: (id, path) => this.watch.done(id, path),
        watchError: (id, message) => this.watch.error(id, message),
        watchNote: (id, text) => this.watch.note(id, text),
        watchStopped: (ended) => this.watch.stopped(ended),
        batchUndone: (report) => this.batches.undone(report),
    };

    // Keys for the whole page: Escape stops a running batch, or else the reading of files; Ctrl+Enter
    // starts, as Start does; Ctrl+O adds files; Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) take back and do again
    // the list's edits, outside the text fields. The artist box, while open, keeps its keys to itself.
    // Escape and Ctrl+Enter act once per press: their repeats do nothing. Ctrl+Enter is always the page's,
    // also when there is nothing to start: left to the browser, it would press the focused button (Stop).
    private key(e: KeyboardEvent): void {
        if (e.defaultPrevented || this.artist.open) return;
        const repeat = this.presses.is_repeat(e);
        let used: boolean;
        if (e.key === "Escape") used = repeat || this.batches.stop_by_key() || this.listing.cancel_reading();
        else if (this.player_key(e)) used = true;
        else if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey) {
            if (!repeat) this.batches.start_by_key();
            used = true;
        } else if (this.history_key(e)) used = true;
        else used = this.listing.shortcut(e);
        if (used) e.preventDefault();
    }

    // P plays the focused row (or pauses the row playing); B and C switch what is heard; Left and Right seek
    // while a row plays. Outside the text fields and the row editor; none with a modifier.
    private player_key(e: KeyboardEvent): boolean {
        if (e.ctrlKey || e.metaKey || e.altKey) return false;
        const target = e.target as HTMLElement;
        if (target.closest("input, textarea, select, dialog") || this.editor.open) return false;
        const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
        if (k === "p") {
            const focused = this.list.row_of(target);
            const row = focused && this.player.can_play(focused) ? focused : this.player.playing_row;
            if (!row || this.presses.is_repeat(e)) return row !== null && row !== undefined;
            this.player.toggle(row);
            return true;
        }
        if (!this.player.playing_row) return false;
        if (k === "b" || k === "c") {
            if (!this.presses.is_repeat(e)) void (k === "b" ? this.player.ab() : this.player.compare());
            return true;
        }
        if ((k === "ArrowLeft" || k === "ArrowRight") && !e.shiftKey) return this.player.seek(k === "ArrowLeft" ? -SEEK_STEP : SEEK_STEP);
        return false;
    }

    private history_key(e: KeyboardEvent): boolean {
        if (!(e.ctrlKey || e.metaKey) || e.altKey) return false;
        const k = e.key.toLowerCase();
        const redo = (k === "z" && e.shiftKey) || (k === "y" && !e.shiftKey);
        const undo = k === "z" && !e.shiftKey;
        if (!undo && !redo) return false;
        const target = e.target as HTMLElement;
        if (target.closest("input, textarea") || this.editor.open || this.batches.running) return false;
        const step = undo ? this.history.undo() : this.history.redo();
        this.status.clear_note();
        this.status.say(step ? `${undo ? "Undone" : "Done again"}: ${step.what}.` : undo ? "Nothing to undo." : "Nothing to do again.");
        return true;
    }

    // Everything that depends on the list's size and the batch's state, but not on any one row.
    private refresh(): void {
        const running = this.batches.running;
        this.app.classList.toggle("has-files", this.list.size > 0);
        this.app.classList.toggle("is-running", running);
        this.app.classList.toggle("is-settled", !running && this.status.sticky);
        this.app.classList.toggle("is-reading", this.listing.reading);
        // Unreadable files can only be told while ffmpeg is there to read them.
        this.list.ul.classList.toggle("check-readable", this.engine.ok);
        this.listing.render(running);
        this.already_named.render();
        this.suggested?.render(running, this.list.showing_failed);
        this.batches.render();
        this.kept?.follow(running);
        this.selection.render((r) => can_edit(r) && !this.batches.holds(r), (r) => !this.batches.holds(r));
        if (!running && !this.status.sticky) this.status.set(idle_text(this.list, this.engine.missing, this.engine.ok));
    }
}
