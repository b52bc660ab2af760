// The page's controller: wires the engine status, the listing, the batch controls, the artist box and
// the status line together, and holds the functions the program calls (window.App). Every name and
// message reaches the document as text, never as markup.

import { ArtistBox } from "./artist";
import { connect } from "./bridge";
import { BatchControls } from "./controls";
import { $ } from "./dom";
import { Engine, warn_without_host } from "./engine";
import { Measuring } from "./levels";
import { FileList } from "./list";
import type { Row } from "./rows";
import { Listing } from "./listing";
import { NamedLine } from "./named";
import { Status, idle_text } from "./status";
import { Tip } from "./tip";
import type { Bridge, PageApi } from "./types";

export class Controller {
    private readonly app = $("app");
    private readonly status = new Status();
    private readonly list: FileList;
    private readonly engine: Engine;
    private readonly batches: BatchControls;
    private readonly listing: Listing;
    private readonly artist: ArtistBox;
    private readonly measuring: Measuring;
    private readonly named: NamedLine;

    constructor(bridge: Promise<Bridge> = connect()) {
        const refresh = () => this.refresh();
        this.list = new FileList($("list") as HTMLUListElement, {
            remove: (row) => this.listing.remove(row),
            artist: (row) => this.artist.show(row),
            scrolled: () => this.batches.scrolled(),
        });
        this.measuring = new Measuring(
            bridge,
            (row) => this.list.redraw(row as Row),
            () => {
                this.list.ul.classList.add("measures");
                this.list.refit(); // the names' column is narrower now
            },
        );
        this.list.watch = {
            added: (rows) => this.measuring.listed(rows),
            removed: (rows) => this.measuring.removed(rows),
            cleared: () => this.measuring.cleared(),
        };
        this.engine = new Engine(bridge, refresh);
        this.batches = new BatchControls(bridge, this.list, this.engine, this.status, refresh);
        this.listing = new Listing(bridge, this.list, this.batches, this.status, refresh);
        this.artist = new ArtistBox(this.list, (row) => !this.batches.holds(row), refresh);
        this.named = new NamedLine(this.list, refresh);
        new Tip(this.list);
        document.addEventListener("keydown", (e) => this.key(e));
        this.refresh();
        this.engine.check();
        warn_without_host(bridge);
    }

    // The functions the program calls. Unknown ids (rows removed meanwhile) are ignored.
    readonly api: PageApi = {
        addFiles: (entries) => this.listing.files_added(entries),
        progress: (id, percent) => this.batches.progress(id, percent),
        fileDone: (id) => this.batches.file_done(id),
        fileError: (id, message) => this.batches.file_error(id, message),
        allDone: (summary) => this.batches.all_done(summary),
        listingStarted: (id, source) => this.listing.listing_started(id, source),
        listingRows: (id, entries, read, total) => this.listing.listing_rows(id, entries, read, total),
        listingDone: (id, outcome) => this.listing.listing_done(id, outcome),
        loudness: (files) => this.measuring.loudness(files),
        resultLoudness: (id, figures) => this.measuring.result(this.list.get(id), figures),
    };

    // Keys for the whole page: Escape stops a running batch, or else the reading of files; Ctrl+Enter
    // starts, as Start does; Ctrl+O adds files. The artist box, while open, keeps its keys to itself.
    private key(e: KeyboardEvent): void {
        if (e.defaultPrevented || this.artist.open) return;
        let used: boolean;
        if (e.key === "Escape") used = this.batches.stop_by_key() || this.listing.cancel_reading();
        else if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey) used = this.batches.start_by_key();
        else used = this.listing.shortcut(e);
        if (used) e.preventDefault();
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
        this.named.render();
        this.batches.render();
        if (!running && !this.status.sticky) this.status.set(idle_text(this.list, this.engine.missing, this.engine.ok));
    }
}
