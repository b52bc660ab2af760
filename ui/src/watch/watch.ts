// The watched folder: "Watch a folder…" (the program's folder dialog; the folder kept by the program), an
// on/off switch with the folder's name (kept between runs, and switched on again at the next start),
// "Subfolders too", "Convert what is there now", and a line that says what the watch is doing. Every file
// the watch converts joins the list as a row of its own, with its progress and result; a row the watch
// works on is not a batch's to send. A watch that ends by itself (the folder removed, moved, unmounted or
// unreadable) says why in the note, and the switch goes off; it can be switched on again.
//
// The watch takes the output choice, what the MP3s carry and the files at once as they are when it is
// switched on; a choice changed while it runs applies from the next time it is switched on. Under it,
// where its MP3s go and its artist for files without one (watch_strip.ts). At its start it offers what
// arrived while it was off ("3 bounces arrived while the watch was off: convert them", one click);
// "Convert what is there now" says how many it took and how many it skipped as converted before; folders
// the system's limit of watches leaves out are said in the note. A bounce made again keeps its row (and
// counts once).

import { folder_name, pick_one_folder } from "../batch/choices";
import type { BatchControls } from "../batch/controls";
import { call } from "../host/bridge";
import type {
    Bridge,
    FileEntry,
    PageSettings,
    WatchBegun,
    WatchEnded,
    WatchExisting,
    WatchLimit,
    WatchOffer,
} from "../host/types";
import type { FileList } from "../list/list";
import { placed_at, split_path, type Row } from "../list/rows";
import { $ } from "../shell/dom";
import type { Engine } from "../shell/engine";
import type { Status } from "../shell/status";
import { num } from "../shell/words";
import { WatchStrip } from "./watch_strip";

export class Watch {
    private readonly box = $("watch");
    private readonly pick_button = $("watch-pick") as HTMLButtonElement;
    private readonly on_box = $("watch-on-box");
    private readonly toggle = $("watch-switch") as HTMLButtonElement;
    private readonly verb = $("watch-verb");
    private readonly folder_button = $("watch-folder") as HTMLButtonElement;
    private readonly subfolders = $("watch-subfolders") as HTMLInputElement;
    private readonly sub_box = $("watch-sub-box");
    private readonly existing = $("watch-existing") as HTMLButtonElement;
    private readonly state = $("watch-state");
    private readonly offer_box = $("watch-offer");
    private readonly offer_text = $("watch-offer-text");
    private readonly offer_take = $("watch-offer-take") as HTMLButtonElement;
    private folder = ""; // the watched folder as the program keeps it; "" before one is chosen
    private on = false; // a watch runs (or is being started)
    private busy = false; // a call is under way: the controls wait for it
    private loaded = false; // the kept folder and choices have arrived: the controls show them
    private readonly rows = new Map<number, Row>(); // the watch's ids -> their rows
    private readonly outcomes = new Map<number, "made" | "failed">(); // the last of each row of this watch
    private waiting = 0; // files that arrived while the watch was off, offered until taken
    private existing_told = false; // the program said what "Convert what is there now" took
    private readonly strip: WatchStrip;

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly list: FileList,
        private readonly batches: BatchControls,
        private readonly engine: Engine,
        private readonly status: Status,
        private readonly refresh: () => void,
    ) {
        this.pick_button.addEventListener("click", () => void this.choose());
        this.folder_button.addEventListener("click", () => void this.choose());
        this.toggle.addEventListener("click", () => void (this.on ? this.switch_off() : this.switch_on(false)));
        this.subfolders.addEventListener("change", () => void this.subfolders_changed());
        this.existing.addEventListener("click", () => void this.take_existing());
        this.offer_take.addEventListener("click", () => void this.take_offered());
        // A new artist, as a change of "Subfolders too": a running watch starts again with it.
        this.strip = new WatchStrip(batches, list, (s) => void this.save(s), () => {
            if (this.on) void this.switch_on(false);
        });
        void this.load();
    }

    // ---- the program's calls ----

    watching(begun: WatchBegun): void {
        if (typeof begun?.folder === "string" && begun.folder) this.folder = begun.folder;
        this.on = true;
        this.render();
    }

    offer(offer: WatchOffer): void {
        const count = Math.max(0, Math.floor(Number(offer?.count) || 0));
        if (!this.on || count === 0) return;
        this.waiting = count;
        this.render();
    }

    existing_taken(counts: WatchExisting): void {
        if (!this.on) return;
        this.existing_told = true;
        this.waiting = 0;
        const taken = Math.max(0, Number(counts?.taken) || 0);
        const skipped = Math.max(0, Number(counts?.skipped) || 0);
        const name = folder_name(this.folder);
        const before = skipped ? `${num(skipped)} converted before, skipped` : "";
        const what = taken
            ? `Converting ${num(taken)} ${taken === 1 ? "file" : "files"} in ${name}${before ? `; ${before}` : ""}.`
            : before
              ? `Nothing new in ${name}: ${before}.`
              : `Nothing to convert in ${name}.`;
        // In the note, which stays while the rows go by in the line.
        this.status.show_note(what, false);
        this.status.say(what);
        if (!taken) this.state.textContent = what;
        this.render();
    }

    limit(limit: WatchLimit): void {
        const message = typeof limit?.message === "string" ? limit.message : "";
        if (!this.on || !message) return;
        this.status.show_note(message, true);
        this.status.say(message);
    }

    seen(path: string): void {
        if (!this.on) return;
        this.state.textContent = `${split_path(String(path ?? ""))[1]} arrived\u2026`;
    }

    // A file the watch begins: a new row at the end of the list, or its own row again. A row of the same
    // file from before (a bounce made again) makes room for the new one, unless a batch holds it.
    file(id: number, entry: FileEntry): void {
        if (typeof id !== "number" || !entry || typeof entry !== "object") return;
        let row = this.rows.get(id);
        // Renamed since (a bounce written under a temporary name): its row shows it as it is now.
        if (row && this.list.get(row.id) && row.entry.path !== entry.path && !this.batches.holds(row)) {
            this.list.remove([row]);
            row = undefined;
        }
        if (!row || !this.list.get(row.id)) {
            const old = this.list.all().find((r) => r.entry.path === entry.path);
            if (old && !this.batches.holds(old)) this.list.remove([old]);
            row = this.list.add([this.strip.with_artist(entry)]).added[0];
            if (!row) return; // listed already, by a batch that holds it
            row.by_watch = true;
            this.rows.set(id, row);
        }
        this.list.set_placed(row, null);
        this.list.set_state(row, "queued");
        if (!this.batches.running) this.list.scroll_to(row);
        this.state.textContent = `Converting ${row.entry.name}\u2026`;
        this.refresh();
    }

    progress(id: number, percent: number): void {
        const row = this.row_of(id);
        if (!row) return;
        this.list.set_percent(row, Math.max(0, Math.min(100, Math.round(Number(percent) || 0))));
    }

    done(id: number, path: string): void {
        const row = this.row_of(id);
        if (!row) return;
        const placed =
            typeof path === "string" && path
                ? placed_at(row.entry.path, path)
                : { dir: row.rename ? "" : this.batches.dir, name: row.new_name, path: null };
        this.list.set_placed(row, placed);
        this.list.set_state(row, "done");
        this.outcomes.set(id, "made");
        this.show_counts();
        this.status.say(`Watched folder: ${row.placed?.name ?? row.new_name} made.`);
        this.refresh();
    }

    note(id: number, text: string): void {
        const row = this.row_of(id);
        if (row) this.list.set_note(row, String(text ?? ""));
    }

    error(id: number, message: string): void {
        const row = this.row_of(id);
        if (!row) return;
        this.list.set_failed(row, String(message ?? ""));
        this.strip.hand_over(row);
        this.outcomes.set(id, "failed");
        this.show_counts();
        this.status.say(`Watched folder: ${row.entry.name} failed.`);
        this.refresh();
    }

    stopped(ended: WatchEnded): void {
        const was_on = this.on;
        this.on = false;
        this.strip.began(null);
        for (const row of this.rows.values()) {
            // Cut off by the stop: the file can be converted again, by a batch or the next watch.
            if (row.state === "queued" || row.state === "active") {
                this.list.set_state(row, "pending");
                this.strip.hand_over(row);
            }
        }
        // The next watch numbers its files anew.
        this.rows.clear();
        this.waiting = 0;
        const error = typeof ended?.error === "string" && ended.error ? ended.error : "";
        if (error) {
            this.status.show_note(`${error}. Switch it on again once the folder is back.`, true);
            this.status.say(error);
            void this.save({ watchOn: false });
        } else if (was_on) {
            this.status.say("Watching stopped.");
        }
        this.render();
        this.refresh();
    }

    // ---- the user's ----

    private async load(): Promise<void> {
        const kept = await this.batches.kept;
        this.loaded = true;
        if (kept && typeof kept.watchFolder === "string") this.folder = kept.watchFolder;
        this.subfolders.checked = kept?.watchSubfolders === true;
        this.strip.load(kept);
        this.render();
        // Switched on when the program last ran: on again, with the choices as they are kept.
        if (kept?.watchOn === true && this.folder) await this.switch_on(false);
    }

    private async choose(): Promise<void> {
        if (this.busy) return;
        this.busy = true;
        this.render();
        const folder = await pick_one_folder(this.bridge, "pick_watch_folder", this.status);
        this.busy = false;
        if (folder) {
            const was_on = this.on;
            this.folder = folder;
            // A new folder is watched at once; the old one's watch ends with it.
            await this.switch_on(false);
            if (!was_on) this.toggle.focus();
        }
        this.render();
    }

    private async switch_on(existing: boolean): Promise<void> {
        if (this.busy || !this.folder) return;
        this.busy = true;
        this.render();
        // Cleared first: what the watch says as it begins (the folders it leaves out) may come before the
        // answer.
        this.status.clear_note();
        try {
            const options = {
                ...this.batches.watch_options(),
                subfolders: this.subfolders.checked,
                existing,
                ...this.strip.options(),
            };
            const folder = await call(this.bridge, "watch_start", options);
            if (typeof folder === "string" && folder) this.folder = folder;
            this.on = true;
            this.strip.began(options);
            this.outcomes.clear();
            this.state.textContent = "Waiting for files";
            void this.save({ watchOn: true });
        } catch (e) {
            this.on = false;
            this.strip.began(null);
            this.status.show_note(`Could not watch ${folder_name(this.folder)}: ${(e as Error).message}`, true);
        } finally {
            this.busy = false;
            this.render();
        }
    }

    private async switch_off(): Promise<void> {
        if (this.busy) return;
        this.busy = true;
        this.render();
        try {
            await call(this.bridge, "watch_stop");
            this.on = false;
            this.strip.began(null);
            void this.save({ watchOn: false });
        } catch (e) {
            this.status.show_note(`Could not stop watching: ${(e as Error).message}`, true);
        } finally {
            this.busy = false;
            this.render();
        }
    }

    // Kept; a running watch starts again with the folder's subfolders, or without them.
    private async subfolders_changed(): Promise<void> {
        void this.save({ watchSubfolders: this.subfolders.checked });
        if (this.on) await this.switch_on(false);
    }

    private async take_existing(): Promise<void> {
        if (!this.on || this.busy) return;
        this.existing_told = false;
        try {
            const taken = await call(this.bridge, "watch_existing");
            // A program that does not say what it took and skipped.
            if (taken && !this.existing_told)
                this.state.textContent = `Converting what is in ${folder_name(this.folder)}\u2026`;
        } catch (e) {
            this.status.show_note(`Could not convert what is there: ${(e as Error).message}`, true);
        }
    }

    private async take_offered(): Promise<void> {
        if (!this.on || this.busy || !this.waiting) return;
        const count = this.waiting;
        this.waiting = 0;
        this.render();
        this.existing.focus();
        try {
            const taken = await call(this.bridge, "watch_offered");
            if (typeof taken === "number" && taken > 0)
                this.state.textContent = `Converting ${num(taken)} ${taken === 1 ? "file" : "files"} that arrived while off\u2026`;
        } catch (e) {
            this.waiting = count;
            this.render();
            this.status.show_note(`Could not convert them: ${(e as Error).message}`, true);
        }
    }

    private async save(settings: PageSettings): Promise<void> {
        try {
            await call(this.bridge, "save_settings", settings);
        } catch {
            // The switch still holds for this run.
        }
    }

    private row_of(id: number): Row | undefined {
        const row = typeof id === "number" ? this.rows.get(id) : undefined;
        return row && this.list.get(row.id) === row ? row : undefined;
    }

    private show_counts(): void {
        let made = 0;
        let failed = 0;
        for (const outcome of this.outcomes.values()) outcome === "made" ? ++made : ++failed;
        const bits = [made ? `${num(made)} converted` : "", failed ? `${num(failed)} failed` : ""];
        this.state.textContent = bits.filter((b) => b).join(", ");
    }

    private render(): void {
        this.box.hidden = !this.loaded;
        const has_folder = this.folder !== "";
        this.pick_button.hidden = has_folder;
        this.on_box.hidden = !has_folder;
        this.sub_box.hidden = !has_folder;
        this.existing.hidden = !this.on;
        this.offer_box.hidden = !this.on || this.waiting === 0;
        if (this.waiting) {
            const one = this.waiting === 1;
            this.offer_text.textContent = `${num(this.waiting)} ${one ? "bounce" : "bounces"} arrived while the watch was off:`;
            this.offer_take.textContent = one ? "convert it" : "convert them";
        }
        const name = folder_name(this.folder);
        this.verb.textContent = this.on ? "Watching" : "Watch";
        this.folder_button.textContent = name;
        this.folder_button.dataset.tip = `${this.folder} \u2014 choose another folder to watch`;
        this.folder_button.setAttribute("aria-label", `${name}, choose another folder to watch`);
        this.toggle.setAttribute("aria-checked", String(this.on));
        this.toggle.setAttribute("aria-label", `Watch ${name}`);
        this.toggle.dataset.tip = this.on
            ? `New audio files in ${name} become MP3s by themselves. Click to stop watching.`
            : `Convert every new audio file in ${name} by itself`;
        for (const c of [this.toggle, this.folder_button, this.pick_button, this.subfolders, this.existing, this.offer_take])
            c.disabled = this.busy || this.engine.missing;
        if (!this.on) this.state.textContent = has_folder ? "Off" : "New bounces there become MP3s by themselves";
        this.strip.render(has_folder, this.busy || this.engine.missing);
        this.box.classList.toggle("is-on", this.on);
    }
}
