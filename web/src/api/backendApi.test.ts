import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { backendApi } from './backendApi';
import { setTransport, type Args, type Transport } from './bridge';
import type { Account, LaunchOpts, MarketSearchReq, ModUpdateInfo } from './types';

// A transport that records what would go over the wire (after JSON encoding, as both real
// transports send it) and answers null.
let sent: { command: string; wire: string }[] = [];
const fake: Transport = {
  invoke(command: string, args: Args) {
    sent.push({ command, wire: JSON.stringify(args) });
    return Promise.resolve(null);
  },
  listen: () => Promise.resolve(() => {}),
};

beforeEach(() => {
  sent = [];
  setTransport(fake);
});
afterEach(() => setTransport(null));

const account = { id: 'offline:1', kind: 'offline', username: 'Steve' } as Account;
const opts = { root: '/r', id: '1.20' } as LaunchOpts;
const req = { platform: 'all', query: '', project_type: 'mod', sort: 'downloads', offset: 0 } as MarketSearchReq;
const updates = [{ old_file: 'a.jar' } as ModUpdateInfo];

type Case = [string, () => Promise<unknown>, string, unknown];
const cases: Case[] = [
  ['defaultRoot', () => backendApi.defaultRoot(), 'default_root', {}],
  ['checkPortableRoot', () => backendApi.checkPortableRoot(), 'check_portable_root', {}],
  ['manifest', () => backendApi.manifest('official'), 'get_manifest', { source: 'official' }],
  ['instances', () => backendApi.instances('/r', 'auto'), 'list_instances', { root: '/r', isolation: 'auto' }],
  ['installVersion', () => backendApi.installVersion('/r', '1.20', 'u', null, 'bmclapi'), 'install_version',
    { root: '/r', id: '1.20', url: 'u', name: null, source: 'bmclapi' }],
  ['deleteInstance', () => backendApi.deleteInstance('/r', 'a'), 'delete_instance', { root: '/r', id: 'a' }],
  ['renameInstance', () => backendApi.renameInstance('/r', 'a', 'b'), 'rename_instance', { root: '/r', old_id: 'a', new_id: 'b' }],
  ['loaderVersions', () => backendApi.loaderVersions('fabric', '1.20', 's'), 'loader_versions',
    { loader: 'fabric', game_version: '1.20', source: 's' }],
  ['installLoader', () => backendApi.installLoader('/r', 'forge', '1.20', '47', 'n', 's'), 'install_loader',
    { root: '/r', loader: 'forge', game_version: '1.20', loader_version: '47', name: 'n', source: 's' }],
  ['detectJava', () => backendApi.detectJava(null), 'detect_java', { root: null }],
  ['launch', () => backendApi.launch(opts), 'launch_game', { opts }],
  ['killGame', () => backendApi.killGame(), 'kill_game', {}],
  ['createOfflineAccount', () => backendApi.createOfflineAccount('Alex'), 'create_offline_account', { username: 'Alex' }],
  ['msLogin', () => backendApi.msLogin(), 'ms_login', { redirect: null }],
  ['msLogin', () => backendApi.msLogin('https://login.live.com/oauth20_desktop.srf?code=c'), 'ms_login',
    { redirect: 'https://login.live.com/oauth20_desktop.srf?code=c' }],
  ['yggLogin', () => backendApi.yggLogin('s', 'u', 'p'), 'ygg_login', { server: 's', username: 'u', password: 'p' }],
  ['yggSelectProfile', () => backendApi.yggSelectProfile('a', 'n', 'at', 'ct', 'pi', 'pn'), 'ygg_select_profile',
    { api_root: 'a', server_name: 'n', access_token: 'at', client_token: 'ct', profile_id: 'pi', profile_name: 'pn' }],
  ['refreshAccount', () => backendApi.refreshAccount(account), 'refresh_account', { account }],
  ['skinLoadFile', () => backendApi.skinLoadFile('/s.png'), 'skin_ctl', { req: { action: 'load_file', path: '/s.png' } }],
  ['skinFetchMojang', () => backendApi.skinFetchMojang('Notch'), 'skin_ctl', { req: { action: 'fetch_mojang', username: 'Notch' } }],
  ['skinApply', () => backendApi.skinApply(account, 'data:x', 'slim'), 'skin_ctl',
    { req: { action: 'apply', account, skin_data_uri: 'data:x', model: 'slim' } }],
  ['skinReset', () => backendApi.skinReset(account), 'skin_ctl', { req: { action: 'reset', account } }],
  ['listFiles', () => backendApi.listFiles('/r', 'a', 'mods'), 'list_files', { root: '/r', id: 'a', kind: 'mods' }],
  ['toggleMod', () => backendApi.toggleMod('/r', 'a', 'm.jar'), 'toggle_mod', { root: '/r', id: 'a', file_name: 'm.jar' }],
  ['deleteFile', () => backendApi.deleteFile('/r', 'a', 'saves', 'w'), 'delete_file', { root: '/r', id: 'a', kind: 'saves', file_name: 'w' }],
  ['openFolder without parts', () => backendApi.openFolder('/r'), 'open_folder', { root: '/r', parts: [] }],
  ['openFolder with parts', () => backendApi.openFolder('/r', ['versions', 'a', 'crash-reports']), 'open_folder',
    { root: '/r', parts: ['versions', 'a', 'crash-reports'] }],
  ['openInstanceDir', () => backendApi.openInstanceDir('/r', 'a', null), 'open_instance_dir', { root: '/r', id: 'a', sub: null }],
  ['exportPack', () => backendApi.exportPack('/r', 'a'), 'export_pack', { root: '/r', id: 'a' }],
  ['importPack', () => backendApi.importPack('/r', '/p.mrpack', null, 's'), 'import_pack',
    { root: '/r', pack_path: '/p.mrpack', custom_name: null, source: 's' }],
  ['listScreenshots', () => backendApi.listScreenshots('/r', 'a'), 'list_screenshots', { root: '/r', id: 'a' }],
  ['deleteScreenshot', () => backendApi.deleteScreenshot('/r', 'a', 's.png'), 'delete_screenshot', { root: '/r', id: 'a', file_name: 's.png' }],
  ['backupSave', () => backendApi.backupSave('/r', 'a', 'w'), 'backup_save', { root: '/r', id: 'a', save_name: 'w' }],
  ['pickFiles', () => backendApi.pickFiles('t', 'A|*.a', true), 'pick_files', { title: 't', filter: 'A|*.a', multi: true }],
  ['pickFolder', () => backendApi.pickFolder('t'), 'pick_folder', { title: 't' }],
  ['importLocalFiles', () => backendApi.importLocalFiles('/r', 'a', 'mods', ['/x.jar']), 'import_local_files',
    { root: '/r', id: 'a', kind: 'mods', paths: ['/x.jar'] }],
  ['inspectDrop', () => backendApi.inspectDrop(['/x']), 'inspect_drop', { paths: ['/x'] }],
  ['applyDropAssets', () => backendApi.applyDropAssets('/r', 'a', [['/x.jar', 'mods'], ['/w', 'world']]), 'apply_drop_assets',
    { root: '/r', id: 'a', items: [['/x.jar', 'mods'], ['/w', 'world']] }],
  ['importWorldZips', () => backendApi.importWorldZips('/r', 'a', ['/w.zip']), 'import_world_zips', { root: '/r', id: 'a', paths: ['/w.zip'] }],
  ['importWorldFolder', () => backendApi.importWorldFolder('/r', 'a', '/w'), 'import_world_folder', { root: '/r', id: 'a', folder_path: '/w' }],
  ['copyWorldToInstance', () => backendApi.copyWorldToInstance('/r', 'a', 'b', 'w'), 'copy_world_to_instance',
    { root: '/r', from_id: 'a', to_id: 'b', save_name: 'w' }],
  ['renameSave', () => backendApi.renameSave('/r', 'a', 'w', 'v'), 'rename_save', { root: '/r', id: 'a', old_name: 'w', new_name: 'v' }],
  ['importDatapacks', () => backendApi.importDatapacks('/r', 'a', 'w', ['/d.zip']), 'import_datapacks',
    { root: '/r', id: 'a', save_name: 'w', paths: ['/d.zip'] }],
  ['analyzeCrash', () => backendApi.analyzeCrash('/r', 'a'), 'analyze_crash', { root: '/r', id: 'a' }],
  ['marketSearch', () => backendApi.marketSearch(req), 'market_search', { req }],
  ['marketDetail', () => backendApi.marketDetail('modrinth', 'p'), 'market_detail', { platform: 'modrinth', id: 'p' }],
  ['marketInstall of a modpack', () => backendApi.marketInstall('/r', '', 'modrinth', 'p', 'modpack', '', '', 's'), 'market_install',
    { root: '/r', instance_id: '', platform: 'modrinth', project_id: 'p', project_type: 'modpack', game_version: '', loader: '', source: 's' }],
  ['marketInstall of a data pack', () => backendApi.marketInstall('/r', 'a', 'modrinth', 'p', 'datapack', '1.20', 'fabric', 's', 'w'), 'market_install',
    { root: '/r', instance_id: 'a', platform: 'modrinth', project_id: 'p', project_type: 'datapack', game_version: '1.20', loader: 'fabric', source: 's', target_save: 'w' }],
  ['ping', () => backendApi.ping('mc.example:25565'), 'ping_server', { address: 'mc.example:25565' }],
  ['lanList', () => backendApi.lanList(), 'lan_ctl', { req: { action: 'list' } }],
  ['lanStartBroadcast', () => backendApi.lanStartBroadcast('房间', 25565), 'lan_ctl', { req: { action: 'start_broadcast', motd: '房间', port: 25565 } }],
  ['lanStopBroadcast', () => backendApi.lanStopBroadcast(), 'lan_ctl', { req: { action: 'stop_broadcast' } }],
  ['checkModUpdates', () => backendApi.checkModUpdates('/r', 'a', '1.20', 'fabric'), 'box_extra',
    { req: { action: 'check_updates', root: '/r', id: 'a', game_version: '1.20', loader: 'fabric' } }],
  ['applyModUpdates', () => backendApi.applyModUpdates('/r', 'a', updates), 'box_extra',
    { req: { action: 'apply_updates', root: '/r', id: 'a', updates } }],
  ['repairMods', () => backendApi.repairMods('/r', 'a', '1.20', 'fabric'), 'box_extra',
    { req: { action: 'repair_mods', root: '/r', id: 'a', game_version: '1.20', loader: 'fabric' } }],
  ['setWallpaper', () => backendApi.setWallpaper('/r', '/w.png'), 'box_extra', { req: { action: 'set_wallpaper', root: '/r', file_path: '/w.png' } }],
  ['getWallpaper', () => backendApi.getWallpaper('/r'), 'box_extra', { req: { action: 'get_wallpaper', root: '/r' } }],
  ['clearWallpaper', () => backendApi.clearWallpaper('/r'), 'box_extra', { req: { action: 'clear_wallpaper', root: '/r' } }],
  ['updaterCheck without arguments', () => backendApi.updaterCheck(), 'updater_ctl', { req: { action: 'check', feed: '', token: '' } }],
  ['updaterCheck with empty values', () => backendApi.updaterCheck('', null), 'updater_ctl', { req: { action: 'check', feed: '', token: '' } }],
  ['updaterCheck with a feed', () => backendApi.updaterCheck('https://f/x.json', 't'), 'updater_ctl',
    { req: { action: 'check', feed: 'https://f/x.json', token: 't' } }],
  ['updaterInstall without a token', () => backendApi.updaterInstall('https://d/q'), 'updater_ctl',
    { req: { action: 'install', download_url: 'https://d/q', token: '', sha256: '' } }],
  ['updaterInstall with the published hash', () => backendApi.updaterInstall('https://d/q', 't', 'ab12'), 'updater_ctl',
    { req: { action: 'install', download_url: 'https://d/q', token: 't', sha256: 'ab12' } }],
  ['updaterInfo', () => backendApi.updaterInfo(), 'updater_ctl', { req: { action: 'info' } }],
];

describe('backendApi', () => {
  it.each(cases)('%s sends the right command and argument object', async (_name, call, command, args) => {
    await call();
    expect(sent).toHaveLength(1);
    expect(sent[0].command).toBe(command);
    // Compare the encoded form: it shows objects that should be arrays, null sent as {} and
    // keys that must be left out rather than sent as null.
    expect(JSON.parse(sent[0].wire)).toStrictEqual(args);
  });

  it('has a method for every command the page uses', () => {
    const tested = new Set(cases.map(([name]) => name.split(' ')[0]));
    expect(Object.keys(backendApi).filter((m) => !tested.has(m))).toEqual([]);
    expect(Object.keys(backendApi)).toHaveLength(58);
  });

  it('passes rejections through unchanged', async () => {
    setTransport({ ...fake, invoke: () => Promise.reject('Command list_instances not found') });
    await expect(backendApi.instances('/r', null)).rejects.toBe('Command list_instances not found');
  });
});
