// The watched folder's second line: where the watch puts its MP3s (the output choice it runs with; while it
// is off, the one it would take) and the artist it gives the files whose name and tags give none, a field
// of its own, kept by the program between runs ("watchArtist") and sent with watch_start as "artist".
//
// A row the watch converts shows the name the program gives it, the artist included. When the row leaves
// the watch unfinished (it failed, or the watch stopped under it) the artist becomes the row's own edit, so
// that a batch that takes the row sends it too.

import { folder_name } from "../batch/choices";
import type { BatchControls } from "../batch/controls";
import { NO_EDIT, clean_edit } from "../edits/edits";
import type { FileEntry, OutputMode, PageSettings, WatchOptions } from "../host/types";
import type { FileList } from "../list/list";
import type { Row } from "../list/rows";
import { $ } from "../shell/dom";

// Where a watch's MP3s go, in words.
export function where_text(mode: OutputMode, folder: string): string {
    if (mode === "next") return "MP3s go beside the originals";
    if (mode === "into" && folder) return `MP3s go into \u201c${folder_name(folder)}\u201d`;
    return "MP3s go into an \u201cMP3\u201d folder";
}

export class WatchStrip {
    private readonly box = $("watch-more");
    private readonly where = $("watch-where");
    private readonly input = $("watch-artist") as HTMLInputElement;
    private artist = ""; // as kept, cleaned
    private running: { mode: OutputMode; folder: string; artist: string } | null = null; // the watch's own
    private readonly given = new WeakSet<object>(); // the name parts that took the watch's artist

    constructor(
        private readonly batches: BatchControls,
        private readonly list: FileList,
        private readonly save: (settings: PageSettings) => void,
        private readonly artist_changed: () => void,
    ) {
        this.input.addEventListener("change", () => this.commit());
        this.input.addEventListener("keydown", (e) => {
            // Escape takes the typing back (and is no Stop of a batch while there is typing to take back).
            if (e.key !== "Escape" || this.input.value === this.artist) return;
            this.input.value = this.artist;
            e.preventDefault();
        });
        batches.on_mode_change(() => this.show_where());
    }

    // The kept artist, once the program's settings have arrived.
    load(kept: PageSettings | null): void {
        if (typeof kept?.watchArtist !== "string") return;
        this.artist = clean_edit(kept.watchArtist);
        this.input.value = this.artist;
    }

    // What watch_start takes from the strip.
    options(): Partial<WatchOptions> {
        return this.artist ? { artist: this.artist } : {};
    }

    // A watch began with `options`; null: none runs.
    began(options: WatchOptions | null): void {
        this.running = options ? { mode: options.mode, folder: options.folder ?? "", artist: options.artist ?? "" } : null;
        this.show_where();
    }

    // The entry of a file the watch takes, with the watch's artist when its name and tags give none.
    with_artist(entry: FileEntry): FileEntry {
        const artist = this.running?.artist ?? "";
        if (!artist || !entry.parts?.artistMissing) return entry;
        const parts = { ...entry.parts, artist, artistMissing: false };
        this.given.add(parts);
        return { ...entry, parts };
    }

    // A watch's row leaves it unfinished: a batch may take it now, with the artist it shows.
    hand_over(row: Row): void {
        if (!this.given.has(row.parts) || row.edit?.artist) return;
        this.list.set_edit(row, { ...(row.edit ?? NO_EDIT), artist: row.parts.artist });
    }

    render(shown: boolean, disabled: boolean): void {
        this.box.hidden = !shown;
        this.input.disabled = disabled;
        this.show_where();
    }

    private show_where(): void {
        const { mode, folder } = this.running ?? { mode: this.batches.mode, folder: this.batches.watch_options().folder ?? "" };
        this.where.textContent = where_text(mode, folder);
        this.where.dataset.tip =
            (mode === "into" && folder ? `Into ${folder}. ` : "") +
            (this.running
                ? "The output choice as it was when the watch was switched on; a new one applies from the next time."
                : "The output choice below, as the watch takes it when it is switched on.");
    }

    private commit(): void {
        const artist = clean_edit(this.input.value);
        this.input.value = artist;
        if (artist === this.artist) return;
        this.artist = artist;
        this.save({ watchArtist: artist });
        this.artist_changed();
    }
}
