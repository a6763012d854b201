// The stack of things that lie above the page and answer the Escape key: dialogs and pop-overs.
// One key listener serves them all, and only the top layer hears Escape, so one key press
// closes one thing. A layer of a higher rank lies above one of a lower rank (a confirmation
// above a dialog above a pop-over); within a rank the one opened last lies on top.
// The registry knows nothing of React: components/layers.ts holds its hooks.

export const LAYER_POPOVER = 0;
export const LAYER_DIALOG = 1;
export const LAYER_TOP_DIALOG = 2;

interface Layer {
  seq: number;
  rank: number;
  onEscape: () => void;
}

const layers: Layer[] = [];
let seq = 0;
// Whoever follows whether a dialog is open (the toast stack, which then keeps clear of it).
const watchers = new Set<() => void>();
const changed = () => watchers.forEach((w) => w());

function top(): Layer | undefined {
  return layers.reduce<Layer | undefined>(
    (best, l) => (!best || l.rank > best.rank || (l.rank === best.rank && l.seq > best.seq) ? l : best),
    undefined,
  );
}

function onKeyDown(e: KeyboardEvent) {
  // A control that takes Escape for itself (an input that reverts its text) marks it handled.
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  const layer = top();
  if (!layer) return;
  e.preventDefault();
  layer.onEscape();
}

/**
 * Puts a layer of `rank` on the stack, above those open (of its rank or lower); Escape calls
 * `onEscape` only while it is the top one. Answers its token, which `isTopLayer` recognises, and
 * the function that takes it off.
 */
export function addLayer(rank: number, onEscape: () => void): { token: object; remove: () => void } {
  const layer: Layer = { seq: ++seq, rank, onEscape };
  if (layers.length === 0) window.addEventListener('keydown', onKeyDown);
  layers.push(layer);
  changed();
  const remove = () => {
    const at = layers.indexOf(layer);
    if (at < 0) return;
    layers.splice(at, 1);
    if (layers.length === 0) window.removeEventListener('keydown', onKeyDown);
    changed();
  };
  return { token: layer, remove };
}

/** True when the layer of this token (from `addLayer`) is the top one. */
export function isTopLayer(token: object | null): boolean {
  return token !== null && top() === token;
}

/** Whether a dialog (or a confirmation above one) is open; a pop-over alone is not one. */
export function dialogOpen(): boolean {
  return layers.some((l) => l.rank >= LAYER_DIALOG);
}

/** Calls `onChange` whenever a layer opens or closes; answers the function that stops it. */
export function watchLayers(onChange: () => void): () => void {
  watchers.add(onChange);
  return () => watchers.delete(onChange);
}

/** The number of open layers (for tests). */
export function openLayerCount(): number {
  return layers.length;
}
