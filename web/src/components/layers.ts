// The hooks over the layer stack (state/layers.ts): a dialog or pop-over takes a layer while it
// is open, and a component follows whether a dialog is open.

import { useEffect, useRef, useSyncExternalStore } from 'react';
import { addLayer, dialogOpen, watchLayers } from '../state/layers';

export { isTopLayer, LAYER_DIALOG, LAYER_POPOVER, LAYER_TOP_DIALOG } from '../state/layers';

/**
 * Registers a layer while `open` is true; Escape calls `onEscape` only while this layer is the
 * top one. Answers a token that `isTopLayer` recognises (null while closed).
 */
export function useEscapeLayer(open: boolean, rank: number, onEscape: () => void): { current: object | null } {
  const handler = useRef(onEscape);
  const token = useRef<object | null>(null);
  useEffect(() => {
    handler.current = onEscape;
  });
  useEffect(() => {
    if (!open) return;
    const layer = addLayer(rank, () => handler.current());
    token.current = layer.token;
    return () => {
      layer.remove();
      token.current = null;
    };
  }, [open, rank]);
  return token;
}

/** Whether a dialog is open, as state a component re-renders on. */
export function useDialogOpen(): boolean {
  return useSyncExternalStore(watchLayers, dialogOpen, () => false);
}
