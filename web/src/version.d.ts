// Defined by the build (vite.config.ts) from the project version in CMakeLists.txt.
declare const __QUARN_VERSION__: string;
