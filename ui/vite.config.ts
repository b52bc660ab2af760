// The page: one self-contained dist/index.html (scripts and styles inlined, nothing fetched), loadable
// from a file: path. Also the unit tests' configuration.
import { defineConfig } from "vite";
import { viteSingleFile } from "vite-plugin-singlefile";

export default defineConfig({
    base: "./",
    plugins: [viteSingleFile({ removeViteModuleLoader: true })],
    build: {
        target: "es2020",
        outDir: "dist",
        emptyOutDir: false, // dist/names.mjs is built beside the page
        assetsInlineLimit: Number.MAX_SAFE_INTEGER,
        cssCodeSplit: false,
        modulePreload: false,
        reportCompressedSize: false,
    },
    test: {
        include: ["tests/unit/**/*.test.ts"],
        // Some cases walk every cased character or compare tens of thousands of names with velmora-cli:
        // seconds on a quiet machine, much longer on a loaded one. They must not fail for being slow.
        testTimeout: 60_000,
        environment: "node",
    },
});
