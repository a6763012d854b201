// One method per backend command (and per action of the commands that multiplex several).
// Screens call these, never `callBackend` directly; each builds exactly the argument object
// its command decodes, with keys in snake_case, each value a parameter (camelCase under its
// key), a literal or an object of those: tests/lib/page_agreement_test.cpp holds every
// method's names and types against the backend's command table.

import { callBackend } from './bridge';
import type {
  Account,
  CrashReport,
  DropPlan,
  FileEntry,
  Instance,
  JavaInfo,
  LanState,
  LaunchOpts,
  MarketDetail,
  MarketSearchReq,
  MarketSearchRes,
  ModUpdateInfo,
  MsSignInAddress,
  RepairResult,
  ScreenshotItem,
  UpdateCheckResult,
  UpdaterInfo,
  VersionManifest,
  YggLoginResult,
} from './types';

export interface SkinFile {
  data_uri: string;
  width: number;
  height: number;
}

export interface MojangSkin {
  data_uri: string;
  model: 'classic' | 'slim' | string;
  resolved_name: string;
}

export interface SkinChange {
  account: Account;
  message: string;
}

/** The status object of a pinged server with the measured latency added. */
export interface PingResult {
  description?: unknown;
  players?: { online?: number; max?: number };
  version?: { name?: string };
  favicon?: string;
  latency: number;
  [key: string]: unknown;
}

export const backendApi = {
  // Game roots
  defaultRoot: () => callBackend<string>('default_root', {}),
  checkPortableRoot: () => callBackend<string | null>('check_portable_root', {}),

  // Versions and instances
  manifest: (source: string) => callBackend<VersionManifest>('get_manifest', { source }),
  instances: (root: string, isolation: string | null) => callBackend<Instance[]>('list_instances', { root, isolation }),
  installVersion: (root: string, id: string, url: string, name: string | null, source: string) =>
    callBackend<null>('install_version', { root, id, url, name, source }),
  deleteInstance: (root: string, id: string) => callBackend<null>('delete_instance', { root, id }),
  renameInstance: (root: string, oldId: string, newId: string) =>
    callBackend<null>('rename_instance', { root, old_id: oldId, new_id: newId }),
  loaderVersions: (loader: string, gameVersion: string, source: string) =>
    callBackend<string[]>('loader_versions', { loader, game_version: gameVersion, source }),
  installLoader: (root: string, loader: string, gameVersion: string, loaderVersion: string, name: string, source: string) =>
    callBackend<null>('install_loader', {
      root,
      loader,
      game_version: gameVersion,
      loader_version: loaderVersion,
      name,
      source,
    }),

  // Java and the game
  detectJava: (root: string | null) => callBackend<JavaInfo[]>('detect_java', { root }),
  launch: (opts: LaunchOpts) => callBackend<Account>('launch_game', { opts }),
  killGame: () => callBackend<null>('kill_game', {}),

  // Accounts and skins
  createOfflineAccount: (username: string) => callBackend<Account>('create_offline_account', { username }),
  /**
   * Without `redirect`: the account (signed in in the program's own window) or, in a browser,
   * the address to sign in at. With the address that browser ended on: the account.
   */
  msLogin: (redirect: string | null = null) => callBackend<Account | MsSignInAddress>('ms_login', { redirect }),
  yggLogin: (server: string, username: string, password: string) =>
    callBackend<YggLoginResult>('ygg_login', { server, username, password }),
  yggSelectProfile: (
    apiRoot: string,
    serverName: string,
    accessToken: string,
    clientToken: string,
    profileId: string,
    profileName: string,
  ) =>
    callBackend<Account>('ygg_select_profile', {
      api_root: apiRoot,
      server_name: serverName,
      access_token: accessToken,
      client_token: clientToken,
      profile_id: profileId,
      profile_name: profileName,
    }),
  refreshAccount: (account: Account) => callBackend<Account>('refresh_account', { account }),
  skinLoadFile: (path: string) => callBackend<SkinFile>('skin_ctl', { req: { action: 'load_file', path } }),
  skinFetchMojang: (username: string) =>
    callBackend<MojangSkin>('skin_ctl', { req: { action: 'fetch_mojang', username } }),
  skinApply: (account: Account, skinDataUri: string, model: string) =>
    callBackend<SkinChange>('skin_ctl', { req: { action: 'apply', account, skin_data_uri: skinDataUri, model } }),
  skinReset: (account: Account) => callBackend<SkinChange>('skin_ctl', { req: { action: 'reset', account } }),

  // Instance content
  listFiles: (root: string, id: string, kind: string) => callBackend<FileEntry[]>('list_files', { root, id, kind }),
  toggleMod: (root: string, id: string, fileName: string) =>
    callBackend<string>('toggle_mod', { root, id, file_name: fileName }),
  deleteFile: (root: string, id: string, kind: string, fileName: string) =>
    callBackend<null>('delete_file', { root, id, kind, file_name: fileName }),
  openFolder: (root: string, parts: string[] = []) => callBackend<null>('open_folder', { root, parts }),
  openInstanceDir: (root: string, id: string, sub: string | null) =>
    callBackend<null>('open_instance_dir', { root, id, sub }),
  exportPack: (root: string, id: string) => callBackend<string>('export_pack', { root, id }),
  importPack: (root: string, packPath: string, customName: string | null, source: string) =>
    callBackend<string>('import_pack', { root, pack_path: packPath, custom_name: customName, source }),
  listScreenshots: (root: string, id: string) => callBackend<ScreenshotItem[]>('list_screenshots', { root, id }),
  deleteScreenshot: (root: string, id: string, fileName: string) =>
    callBackend<null>('delete_screenshot', { root, id, file_name: fileName }),
  backupSave: (root: string, id: string, saveName: string) =>
    callBackend<string>('backup_save', { root, id, save_name: saveName }),
  pickFiles: (title: string, filter: string, multi: boolean) =>
    callBackend<string[]>('pick_files', { title, filter, multi }),
  pickFolder: (title: string) => callBackend<string | null>('pick_folder', { title }),
  importLocalFiles: (root: string, id: string, kind: string, paths: string[]) =>
    callBackend<number>('import_local_files', { root, id, kind, paths }),
  inspectDrop: (paths: string[]) => callBackend<DropPlan>('inspect_drop', { paths }),
  /** `items` are [path, kind] pairs; they travel as two-element arrays. */
  applyDropAssets: (root: string, id: string, items: [string, string][]) =>
    callBackend<string>('apply_drop_assets', { root, id, items }),
  importWorldZips: (root: string, id: string, paths: string[]) =>
    callBackend<string[]>('import_world_zips', { root, id, paths }),
  importWorldFolder: (root: string, id: string, folderPath: string) =>
    callBackend<string>('import_world_folder', { root, id, folder_path: folderPath }),
  copyWorldToInstance: (root: string, fromId: string, toId: string, saveName: string) =>
    callBackend<string>('copy_world_to_instance', { root, from_id: fromId, to_id: toId, save_name: saveName }),
  renameSave: (root: string, id: string, oldName: string, newName: string) =>
    callBackend<string>('rename_save', { root, id, old_name: oldName, new_name: newName }),
  importDatapacks: (root: string, id: string, saveName: string, paths: string[]) =>
    callBackend<number>('import_datapacks', { root, id, save_name: saveName, paths }),
  analyzeCrash: (root: string, id: string) => callBackend<CrashReport>('analyze_crash', { root, id }),

  // Resource market
  marketSearch: (req: MarketSearchReq) => callBackend<MarketSearchRes>('market_search', { req }),
  marketDetail: (platform: string, id: string) => callBackend<MarketDetail>('market_detail', { platform, id }),
  /** A modpack sends empty instance id, game version and loader, and no `target_save`. */
  marketInstall: (
    root: string,
    instanceId: string,
    platform: string,
    projectId: string,
    projectType: string,
    gameVersion: string,
    loader: string,
    source: string,
    targetSave?: string | null,
  ) =>
    callBackend<string>('market_install', {
      root,
      instance_id: instanceId,
      platform,
      project_id: projectId,
      project_type: projectType,
      game_version: gameVersion,
      loader,
      source,
      target_save: targetSave,
    }),

  // Multiplayer
  ping: (address: string) => callBackend<PingResult>('ping_server', { address }),
  lanList: () => callBackend<LanState>('lan_ctl', { req: { action: 'list' } }),
  lanStartBroadcast: (motd: string, port: number) =>
    callBackend<LanState>('lan_ctl', { req: { action: 'start_broadcast', motd, port } }),
  lanStopBroadcast: () => callBackend<LanState>('lan_ctl', { req: { action: 'stop_broadcast' } }),

  // Toolbox
  checkModUpdates: (root: string, id: string, gameVersion: string, loader: string) =>
    callBackend<ModUpdateInfo[]>('box_extra', {
      req: { action: 'check_updates', root, id, game_version: gameVersion, loader },
    }),
  applyModUpdates: (root: string, id: string, updates: ModUpdateInfo[]) =>
    callBackend<{ updated: number }>('box_extra', { req: { action: 'apply_updates', root, id, updates } }),
  repairMods: (root: string, id: string, gameVersion: string, loader: string) =>
    callBackend<RepairResult>('box_extra', {
      req: { action: 'repair_mods', root, id, game_version: gameVersion, loader },
    }),
  setWallpaper: (root: string, filePath: string) =>
    callBackend<{ data_uri: string }>('box_extra', { req: { action: 'set_wallpaper', root, file_path: filePath } }),
  getWallpaper: (root: string) =>
    callBackend<{ data_uri: string | null }>('box_extra', { req: { action: 'get_wallpaper', root } }),
  clearWallpaper: (root: string) =>
    callBackend<{ cleared: boolean }>('box_extra', { req: { action: 'clear_wallpaper', root } }),

  // Self-update
  /** The program's version and what its configuration file names (a source; whether it holds a token). */
  updaterInfo: () => callBackend<UpdaterInfo>('updater_ctl', { req: { action: 'info' } }),
  updaterCheck: (feed?: string | null, token?: string | null) =>
    callBackend<UpdateCheckResult>('updater_ctl', { req: { action: 'check', feed: feed || '', token: token || '' } }),
  /** `sha256` is the check's: the install refuses a file that does not match it, and goes no further without one. */
  updaterInstall: (downloadUrl: string, token?: string | null, sha256?: string | null) =>
    callBackend<{ ok: boolean; restarting: boolean }>('updater_ctl', {
      req: { action: 'install', download_url: downloadUrl, token: token || '', sha256: sha256 || '' },
    }),
};

export type BackendApi = typeof backendApi;
