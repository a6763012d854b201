// Records exchanged with the backend. Keys are exactly as the backend reads and writes them.

export interface Account {
  id: string;
  kind: 'microsoft' | 'yggdrasil' | 'offline' | string;
  username: string;
  uuid: string;
  access_token: string;
  refresh_token: string | null;
  expires_at: number | null;
  ygg_server: string | null;
  ygg_server_name: string | null;
  skin: string | null;
  skin_model: 'classic' | 'slim' | string | null;
}

export interface YggProfile {
  id: string;
  name: string;
}

/**
 * What `ms_login` answers where the program cannot show Microsoft's sign-in page itself (in a
 * browser): the address to open, and the start of the address that browser ends on.
 */
export interface MsSignInAddress {
  sign_in_url: string;
  redirect_prefix: string;
}

export type YggLoginResult =
  | { step: 'done'; account: Account }
  | {
      step: 'choose_profile';
      profiles: YggProfile[];
      access_token: string;
      client_token: string;
      api_root: string;
      server_name: string;
    };

export interface LaunchOpts {
  root: string;
  id: string;
  java: string;
  memory: number;
  username: string;
  source: string;
  account: Account | null;
  server: string | null;
  width: number | null;
  height: number | null;
  extra_jvm: string | null;
  isolation: string | null;
}

export interface JavaInfo {
  path: string;
  version: string;
  major: number;
}

export interface Instance {
  id: string;
  game_version: string;
  loader: string;
  loader_version: string;
  version_type: string;
  modified: number;
  mod_count: number;
  save_count: number;
  pack_count: number;
  shot_count: number;
}

export interface VersionManifest {
  latest: { release: string; snapshot: string };
  versions: { id: string; type: string; releaseTime: string; url: string }[];
}

export interface FileEntry {
  file_name: string;
  name: string;
  version: string | null;
  description: string | null;
  enabled: boolean;
  size: number;
  modified: number;
  is_dir: boolean;
  icon: string | null;
}

export interface ScreenshotItem {
  file_name: string;
  size: number;
  modified: number;
  data_url: string;
}

export interface DroppedAsset {
  path: string;
  file_name: string;
  kind: 'mods' | 'resourcepacks' | 'shaderpacks' | 'world' | string;
}

export type DropPlan =
  | { mode: 'assets'; items: DroppedAsset[] }
  | { mode: 'modpack'; path: string; suggested_name: string; format: string; game_version: string; loader: string };

export interface CrashReport {
  has_crash: boolean;
  file_name: string;
  hints: string[];
  content: string;
}

export interface ModUpdateInfo {
  old_file: string;
  mod_name: string;
  old_version: string;
  new_version: string;
  new_file: string;
  download_url: string;
  sha1: string | null;
  size: number | null;
}

export interface RepairResult {
  actions: string[];
  unresolved: string[];
}

export interface MarketSearchReq {
  platform: string;
  query: string;
  project_type: string;
  game_version?: string | null;
  loader?: string | null;
  category?: string | null;
  sort: string;
  offset: number;
}

export interface MarketItem {
  uid: string;
  platform: string;
  id: string;
  title: string;
  author: string;
  summary: string;
  cn_summary: string | null;
  downloads: number;
  icon_url: string | null;
  categories: string[];
  project_type: string;
  updated: string;
}

export interface MarketSearchRes {
  hits: MarketItem[];
  total_hits: number;
  /** In a search of both catalogues: which one did not answer (its half is missing). */
  notice: string | null;
}

export interface MarketDetail {
  // Modrinth's gallery comes as the catalogue gives it: a title may be null.
  gallery: { url: string; title: string | null }[] | null;
  game_versions: string[] | null;
  website: string;
}

export interface LanRoom {
  address: string;
  motd: string;
  host: string;
  port: number;
  last_seen: number;
}

export interface LanState {
  rooms?: LanRoom[];
  broadcasting: boolean;
  bcast_motd?: string | null;
  bcast_port?: number | null;
  /** Listing only: why no room can be heard (port taken, group not joined, LAN off), else null. */
  listen_error?: string | null;
  /** Listing only: why this machine's room does not go out (last send failed), else null. */
  broadcast_error?: string | null;
  motd?: string;
  port?: number;
}

export interface ReleaseLogEntry {
  version: string;
  date: string;
  title: string;
  notes: string[];
}

export interface UpdateCheckResult {
  current_version: string;
  has_update: boolean;
  /** No update source at all (only when the built-in one is empty and none was given). */
  unconfigured?: boolean;
  latest_version?: string;
  date?: string;
  title?: string;
  announcement?: string;
  mandatory?: boolean;
  private_auth?: boolean;
  notes?: string[];
  download_url?: string;
  file_size?: number;
  /** The download's published SHA-256 (empty when the source gives none); the install checks it and refuses an update without one. */
  sha256?: string;
  history?: ReleaseLogEntry[];
}

/** What the program's update configuration file (next to its own file) gives. */
export interface UpdaterInfo {
  current_version: string;
  portable_feed: string | null;
  has_portable_token: boolean;
}

export interface LogEvt {
  level: 'info' | 'success' | 'warn' | 'error' | 'dim' | 'game' | string;
  text: string;
}

export interface ProgEvt {
  task: string;
  label: string;
  done: number;
  total: number;
  /** The running job that sent it, unique in the backend's process ("j7"). */
  job?: string;
  /** The instance that job works for; null when it works for none. */
  instance?: string | null;
  /** Bytes the task has received so far, once it has counted any (a download batch). */
  bytes?: number;
  /** Bytes a second of late, beside `bytes`. */
  rate?: number;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
  percent: number;
  stage: 'connecting' | 'downloading' | 'applying' | string;
}
