// The player: plays one row at a time through the page's own <audio>, from the file the program serves for
// the row's token (window.velmoraMedia followed by the token; the page never names a path). P plays the
// focused row and pauses it again; Left and Right seek SEEK_STEP seconds while a row plays (otherwise they
// are the list's); B switches between a converted row's source and its MP3, C between the row and the
// previous revision of the same song, level-matched by integrated loudness.
//
// A/B: the two files are loaded and play in step, the one not heard muted, so a switch is an unmute at
// the same position, with no load and no seek in between. The silent one is pulled back into step when it
// drifts more than DRIFT seconds.
//
// Hooks for the row's drawing: play_state_of(row) and `changed(row)`, called whenever a row's state or
// time changes; `on_time(row, seconds, duration)` for a playhead; play_at(row, fraction) for a click on
// its waveform (plays the row from there, or seeks there when it plays).

import type { Bridge } from "../host/types";
import { integrated_of, signed } from "../list/levels";
import { effective_parts, type Row } from "../list/rows";

export const SEEK_STEP = 5; // seconds
const DRIFT = 0.04; // seconds

export type Heard = "source" | "mp3" | "previous";

export interface PlayState {
    state: "loading" | "playing" | "paused";
    time: number; // seconds
    duration: number | null;
}

const states = new WeakMap<object, PlayState>();

export function play_state_of(row: object): PlayState | undefined {
    return states.get(row);
}

// m:ss
export function clock(seconds: number): string {
    const s = Math.max(0, Math.floor(seconds));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The labels of a row's revision, as they read ("mix3", "demo1—mix2"); "" for none.
function labels_of(row: Row): string {
    return effective_parts(row).tags.join("\u2014");
}

// The rows of the same song (artist and title alike, other revision labels), and the one before `row` in
// the order of their labels (numbers by value): its previous revision; none when it is the first.
export function previous_revision(row: Row, rows: readonly Row[]): Row | null {
    const key = (r: Row) => {
        const p = effective_parts(r);
        return `${p.artist.toLowerCase()}\u0000${p.title.toLowerCase()}`;
    };
    const mine = key(row);
    const labels = labels_of(row);
    const order = (a: string, b: string) => a.localeCompare(b, undefined, { numeric: true, sensitivity: "base" });
    let best: Row | null = null;
    for (const r of rows) {
        if (r === row || key(r) !== mine || !r.entry.token) continue;
        const l = labels_of(r);
        if (l === labels || order(l, labels) >= 0) continue;
        if (!best || order(l, labels_of(best)) > 0) best = r;
    }
    return best;
}

// The gain (dB, at most 0) for each of two takes so that the louder plays as loud as the other.
export function level_match(a: number | null, b: number | null): { a: number; b: number } | null {
    if (a === null || b === null) return null;
    return a > b ? { a: b - a, b: 0 } : { a: 0, b: a - b };
}

const volume_of = (db: number) => Math.min(1, Math.pow(10, db / 20));

export class Player {
    private row: Row | null = null;
    private readonly main = new Audio(); // the row's own file
    private readonly other = new Audio(); // its MP3, or the previous revision
    private other_of: { kind: Heard; row: Row; token: string } | null = null;
    private heard: Heard = "source";
    private gains = { main: 0, other: 0 };
    private bridge: Bridge | null = null;
    // Where a row clicked on plays from, as a fraction of its length, until its element knows the length.
    private at_fraction: number | null = null;
    // Where a new source starts once its element knows it (a seek on a source still loading can stall
    // WebKit's player); null: from its start, or already there.
    private at_seconds: number | null = null;
    // What the program plays a token from: its media base, followed by the token.
    private readonly base: string;
    // For a playhead: the row heard and its position, whenever it changes.
    on_time: ((row: Row, seconds: number, duration: number | null) => void) | null = null;

    constructor(
        bridge: Promise<Bridge>,
        private readonly rows: () => readonly Row[],
        private readonly changed: (row: Row) => void,
        private readonly say: (text: string) => void,
        private readonly strip: PlayerStrip,
    ) {
        void bridge.then((b) => (this.bridge = b)).catch(() => undefined);
        this.base = typeof window.velmoraMedia === "string" ? window.velmoraMedia : "";
        for (const audio of [this.main, this.other]) {
            audio.preload = "auto";
            audio.addEventListener("timeupdate", () => this.tick(audio));
            audio.addEventListener("playing", () => this.tick(audio));
            audio.addEventListener("pause", () => this.tick(audio));
            if (audio === this.main) {
                audio.addEventListener("loadedmetadata", () => this.seek_pending());
                audio.addEventListener("play", () => this.render());
                audio.addEventListener("pause", () => this.render());
            }
            audio.addEventListener("ended", () => this.ended(audio));
            audio.addEventListener("error", () => this.failed(audio));
        }
        this.other.muted = true;
        // In the strip (without controls, so unseen), where tests and tools find them.
        this.main.dataset.role = "main";
        this.other.dataset.role = "other";
        strip.el.append(this.main, this.other);
        strip.on_pause = () => this.row && this.toggle(this.row);
        strip.on_ab = () => this.ab();
        strip.on_compare = () => this.compare();
    }

    get playing_row(): Row | null {
        return this.row;
    }

    get playing(): boolean {
        return this.row !== null && !this.main.paused;
    }

    // Whether a row can be played: the program gave it a token.
    can_play(row: Row): boolean {
        return typeof row.entry.token === "string" && row.entry.token !== "";
    }

    // P on a row, or its play control: plays it from the start, or pauses and resumes the row playing.
    toggle(row: Row): void {
        if (row !== this.row) return this.play_from(row, 0);
        if (this.main.paused) void this.resume();
        else {
            this.main.pause();
            this.other.pause();
        }
    }

    // Plays `row` from `seconds`; the row playing before stops.
    play_from(row: Row, seconds: number): void {
        this.at_fraction = null;
        this.start(row, seconds);
    }

    private start(row: Row, seconds: number, renamed?: string): void {
        if (!this.can_play(row)) return;
        if (row !== this.row) {
            // An MP3 renamed in place plays under its new name.
            if (row.state === "done" && row.rename && renamed === undefined) {
                void (this.bridge?.play_result(row.id) ?? Promise.resolve(null))
                    .catch(() => null)
                    .then((token) => this.start(row, seconds, token ?? row.entry.token!));
                return;
            }
            // The new source replaces the old at once (emptying the element first would bring its error
            // event, "no source", after the new source is set).
            this.stop(false);
            this.row = row;
            this.heard = "source";
            this.main.src = this.base + (renamed ?? row.entry.token);
            this.main.muted = false;
            states.set(row, { state: "loading", time: seconds, duration: row.duration });
            this.changed(row);
            this.at_seconds = seconds > 0 ? seconds : null;
        } else {
            this.seek_to(seconds);
        }
        void this.resume();
        this.render();
    }

    // A click at `fraction` of a row's waveform: seeks there when the row plays, else plays it from there.
    // The point is a fraction of the file as decoded (the waveform's), so a row not playing yet seeks once
    // its element knows its length, before anything is heard; a listed length may be missing or rounded.
    play_at(row: Row, fraction: number): void {
        const f = Math.min(1, Math.max(0, fraction));
        if (row === this.row && this.at_fraction === null && Number.isFinite(this.main.duration)) {
            this.seek_to(f * this.main.duration);
            if (this.main.paused) void this.resume();
            return;
        }
        if (row !== this.row) this.start(row, 0);
        else if (this.main.paused) void this.resume();
        this.at_fraction = f;
    }

    private seek_pending(): void {
        if (this.at_seconds !== null && this.row) {
            this.seek_to(this.at_seconds);
            this.at_seconds = null;
        }
        if (this.at_fraction === null || !this.row || !Number.isFinite(this.main.duration)) return;
        this.seek_to(this.at_fraction * this.main.duration);
        this.at_fraction = null;
    }

    // Left and Right while a row plays.
    seek(delta: number): boolean {
        if (!this.row) return false;
        const duration = Number.isFinite(this.main.duration) ? this.main.duration : Infinity;
        this.seek_to(Math.max(0, Math.min(duration, this.main.currentTime + delta)));
        return true;
    }

    private seek_to(seconds: number): void {
        this.main.currentTime = seconds;
        if (this.other_of) this.other.currentTime = seconds;
    }

    // Stops playing (the row left the list, or another row plays: then `empty` is false, the elements keep
    // their sources until the next is set).
    stop(empty = true): void {
        const row = this.row;
        this.row = null;
        this.other_of = null;
        this.at_fraction = null;
        this.at_seconds = null;
        for (const audio of [this.main, this.other]) {
            audio.pause();
            if (empty) {
                audio.removeAttribute("src");
                audio.load();
            }
        }
        this.other.muted = true;
        this.main.volume = this.other.volume = 1;
        this.gains = { main: 0, other: 0 };
        if (row) {
            states.delete(row);
            this.changed(row);
        }
        this.render();
    }

    // Rows removed from the list: the one playing stops.
    removed(rows: readonly Row[]): void {
        if (this.row && (rows.includes(this.row) || (this.other_of && rows.includes(this.other_of.row)))) this.stop();
    }

    // B: the source or its MP3, at the same position.
    async ab(): Promise<void> {
        const row = this.row;
        if (!row || row.state !== "done" || row.rename) return;
        if (this.other_of?.kind === "mp3") return this.switch_to(this.heard === "mp3" ? "source" : "mp3");
        // Asked anew each time: another batch may have made another MP3 since.
        const token = await this.bridge?.play_result(row.id).catch(() => null);
        if (!token || row !== this.row) {
            if (row === this.row) this.say("The MP3 of this file cannot be played.");
            return;
        }
        this.gains = { main: 0, other: 0 };
        this.load_other({ kind: "mp3", row, token });
        return this.switch_to("mp3");
    }

    // C: this row or its previous revision, level-matched.
    async compare(): Promise<void> {
        const row = this.row;
        if (!row) return;
        if (this.other_of?.kind === "previous") return this.switch_to(this.heard === "previous" ? "source" : "previous");
        const previous = previous_revision(row, this.rows());
        if (!previous) {
            this.say("No earlier revision of this song is listed.");
            return;
        }
        const gains = level_match(integrated_of(row), integrated_of(previous));
        this.gains = gains ? { main: gains.a, other: gains.b } : { main: 0, other: 0 };
        this.load_other({ kind: "previous", row: previous, token: previous.entry.token! });
        return this.switch_to("previous");
    }

    // What the strip says of the level match: "mix3 turned down 2.4 dB to match mix2".
    match_text(): string {
        const o = this.other_of;
        if (!o || o.kind !== "previous" || !this.row) return "";
        const mine = labels_of(this.row) || "this take";
        const theirs = labels_of(o.row) || "the other take";
        const gains = level_match(integrated_of(this.row), integrated_of(o.row));
        if (!gains) return "Not level-matched: the loudness of both is not known yet";
        if (gains.a < 0) return `${mine} turned down ${signed(-gains.a).replace("+", "")} dB to match ${theirs}`;
        if (gains.b < 0) return `${theirs} turned down ${signed(-gains.b).replace("+", "")} dB to match ${mine}`;
        return "Both as loud: nothing turned down";
    }

    // The gain (dB) each of the two plays at now.
    get gain(): { main: number; other: number } {
        return { ...this.gains };
    }

    get hearing(): Heard {
        return this.heard;
    }

    private load_other(o: { kind: Heard; row: Row; token: string }): void {
        this.other_of = o;
        this.other.muted = true;
        this.other.src = this.base + o.token;
        this.other.currentTime = this.main.currentTime;
        this.main.volume = volume_of(this.gains.main);
        this.other.volume = volume_of(this.gains.other);
        if (!this.main.paused) void this.other.play().catch(() => undefined);
    }

    // Unmutes one and mutes the other once the one to be heard is ready at the same position.
    private async switch_to(heard: Heard): Promise<void> {
        const to_other = heard !== "source";
        const from = to_other ? this.main : this.other;
        const to = to_other ? this.other : this.main;
        if (to.readyState < HTMLMediaElement.HAVE_FUTURE_DATA) {
            await new Promise<void>((ok) => {
                const done = () => {
                    to.removeEventListener("canplay", done);
                    to.removeEventListener("error", done);
                    ok();
                };
                to.addEventListener("canplay", done);
                to.addEventListener("error", done);
            });
            if (!this.row || to.error) return;
        }
        if (Math.abs(to.currentTime - from.currentTime) > DRIFT) to.currentTime = from.currentTime;
        to.muted = false;
        from.muted = true;
        this.heard = heard;
        this.render();
    }

    private async resume(): Promise<void> {
        try {
            await this.main.play();
            if (this.other_of) await this.other.play();
        } catch {
            // A load that failed says so through its error event.
        }
    }

    private audible(): HTMLAudioElement {
        return this.heard === "source" ? this.main : this.other;
    }

    private tick(audio: HTMLAudioElement): void {
        const row = this.row;
        if (!row) return;
        const heard = this.audible();
        if (audio !== heard) return;
        const silent = heard === this.main ? this.other : this.main;
        if (this.other_of && !silent.seeking && !heard.paused && Math.abs(silent.currentTime - heard.currentTime) > DRIFT)
            silent.currentTime = heard.currentTime;
        const duration = Number.isFinite(heard.duration) ? heard.duration : row.duration;
        states.set(row, {
            state: heard.paused ? "paused" : heard.readyState < HTMLMediaElement.HAVE_FUTURE_DATA ? "loading" : "playing",
            time: heard.currentTime,
            duration,
        });
        this.changed(row);
        this.on_time?.(row, heard.currentTime, duration);
        this.strip.time(clock(heard.currentTime), duration === null ? "" : clock(duration));
    }

    private ended(audio: HTMLAudioElement): void {
        if (audio !== this.audible() || !this.row) return;
        const row = this.row;
        this.main.pause();
        this.other.pause();
        this.main.currentTime = 0;
        if (this.other_of) this.other.currentTime = 0;
        states.set(row, { state: "paused", time: 0, duration: states.get(row)?.duration ?? row.duration });
        this.changed(row);
        this.render();
    }

    private failed(audio: HTMLAudioElement): void {
        // Only the failure of what the element plays now: not that of a source it has left.
        const src = audio.getAttribute("src");
        if (!this.row || !src || !audio.error || audio.currentSrc !== new URL(src, location.href).href) return;
        const what = audio === this.main ? "this file" : this.other_of?.kind === "mp3" ? "its MP3" : "the other revision";
        this.say(`Cannot play ${what}.`);
        if (audio === this.main) this.stop();
        else {
            this.other_of = null;
            this.heard = "source";
            this.main.muted = false;
            this.render();
        }
    }

    private render(): void {
        const row = this.row;
        if (!row) return this.strip.hide();
        const compare = previous_revision(row, this.rows());
        this.strip.show({
            name: row.entry.name,
            paused: this.main.paused,
            can_ab: row.state === "done" && !row.rename,
            heard: this.heard,
            previous: compare ? labels_of(compare) || compare.entry.name : null,
            match: this.match_text(),
        });
    }
}

// What the strip shows of the row playing.
export interface StripState {
    name: string;
    paused: boolean;
    can_ab: boolean; // a converted row: its MP3 can be heard
    heard: Heard;
    previous: string | null; // the previous revision's labels, when one is listed
    match: string; // the level match, while comparing
}

// The strip under the list while a row plays: its name and time, Pause, the A/B toggle, "Compare with the
// previous revision" and the level match. Real buttons, each with its key.
export class PlayerStrip {
    on_pause: () => void = () => {};
    on_ab: () => void = () => {};
    on_compare: () => void = () => {};
    readonly el = document.createElement("div");
    private readonly name = document.createElement("span");
    private readonly clock = document.createElement("span");
    private readonly pause = button("Pause", "P", "Pause (P)");
    private readonly ab_button = button("Hear the MP3", "B", "Switch between the source and its MP3 at the same place (B)");
    private readonly compare_button = button(
        "Compare with the previous revision",
        "C",
        "Switch between this take and the previous revision at the same place, as loud as each other (C)",
    );
    private readonly match = document.createElement("span");

    // Placed just before `before` (the list).
    constructor(before: HTMLElement) {
        this.el.id = "player";
        this.el.className = "player strip";
        this.el.setAttribute("role", "region");
        this.el.setAttribute("aria-label", "Player");
        this.el.hidden = true;
        this.name.className = "player-name";
        this.clock.className = "player-time";
        this.match.className = "player-match";
        this.match.setAttribute("role", "status");
        this.ab_button.setAttribute("aria-pressed", "false");
        this.compare_button.setAttribute("aria-pressed", "false");
        this.pause.addEventListener("click", () => this.on_pause());
        this.ab_button.addEventListener("click", () => this.on_ab());
        this.compare_button.addEventListener("click", () => this.on_compare());
        this.el.append(this.pause, this.name, this.clock, this.ab_button, this.compare_button, this.match);
        before.before(this.el);
    }

    show(s: StripState): void {
        this.el.hidden = false;
        this.name.textContent = s.name;
        this.pause.textContent = s.paused ? "Play" : "Pause";
        this.pause.dataset.tip = s.paused ? "Play (P)" : "Pause (P)";
        this.ab_button.hidden = !s.can_ab;
        this.ab_button.textContent = s.heard === "mp3" ? "Hear the source" : "Hear the MP3";
        this.ab_button.setAttribute("aria-pressed", String(s.heard === "mp3"));
        this.compare_button.hidden = s.previous === null;
        this.compare_button.setAttribute("aria-pressed", String(s.heard === "previous"));
        this.compare_button.textContent =
            s.heard === "previous" ? "Back to this revision" : "Compare with the previous revision";
        this.match.textContent = s.match;
        this.match.hidden = s.match === "";
    }

    time(now: string, total: string): void {
        this.clock.textContent = total ? `${now} / ${total}` : now;
    }

    hide(): void {
        this.el.hidden = true;
    }
}

function button(text: string, key: string, tip: string): HTMLButtonElement {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "ghost small";
    b.textContent = text;
    b.dataset.tip = tip;
    b.setAttribute("aria-keyshortcuts", key);
    return b;
}
