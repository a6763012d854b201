// Features of the page that wait for a part of the backend which is not built yet. Each flag is
// the one place to turn its feature on once that part answers; until then the screens that use
// it say plainly that it is not available and send nothing.

export const features = {
  /**
   * The system's file and folder pickers (`pick_files`, `pick_folder`). Off: the buttons that
   * pick are disabled under a note and paths are typed instead.
   */
  pickers: true,
  /** Opening a folder in the file manager (`open_folder`). Off: the "open" buttons are disabled. */
  openFolder: true,
  /** The window wallpaper kept per game root (`box_extra`'s wallpaper actions). Off: a notice. */
  wallpaper: true,
};
