// Features of the page that wait for a part of the backend which is not built yet. Each flag is
// the one place to turn its feature on once that part answers; until then the screens that use
// it say plainly that it is not available and send nothing.

export const features = {
  /**
   * The mod maintenance of the toolbox (`box_extra` "repair_mods", "check_updates",
   * "apply_updates"). Off: the mods page shows its maintenance buttons disabled under a notice.
   * The page's handlers are written; turn on when the backend answers.
   */
  modMaintenance: false,
};
