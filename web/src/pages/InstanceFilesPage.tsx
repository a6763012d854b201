// The home page's sub pages for an instance's mods, resource packs and shader packs: the list
// with its filter, switching mods on and off, deleting, importing through the file dialog,
// opening the folder and the way to the market, and on the mods page the four tools: repair of
// missing and conflicting mods, the update check, upgrading one or all, and the modpack export.

import { useCallback, useMemo, useRef, useState } from 'react';
import {
  ArrowUpCircle,
  Download,
  FileUp,
  FolderOpen,
  Loader2,
  PackageOpen,
  RefreshCw,
  Store,
  Trash2,
  Wrench,
} from 'lucide-react';
import type { FileEntry, Instance } from '../api/types';
import { showConfirm } from '../components/Confirm';
import { FilterField, IconButton, LoaderBadge, Toggle } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { useFocusStaysInList } from '../components/focus';
import { useAppModel, useSettings } from '../state/app';
import { failedText } from '../state/errors';
import { formatBytes, relativeTime } from '../state/format';
import { useRequest } from '../state/request';
import { useLoadOnFocus } from './useLoadOnFocus';
import { useModTools } from './modTools';
import './InstanceFilesPage.css';

export type FilesKind = 'mods' | 'resourcepacks' | 'shaderpacks';

export const kindLabels: Record<string, string> = { mods: '模组', resourcepacks: '材质包', shaderpacks: '光影包' };
const headLabels: Record<string, string> = { mods: 'Mod 模组', resourcepacks: '材质包', shaderpacks: '光影包' };
const marketKinds: Record<string, string> = { mods: 'mod', resourcepacks: 'resourcepack', shaderpacks: 'shader' };

/** The file dialog's filter for a kind (label|pattern pairs). */
export function pickerFilter(kind: string): string {
  return kind === 'mods'
    ? 'Minecraft 模组 (*.jar)|*.jar|所有文件 (*.*)|*.*'
    : '资源包/光影 (*.zip)|*.zip|所有文件 (*.*)|*.*';
}

/** The rows a filter text shows: name or file name containing it, letter case ignored. */
export function filterEntries(entries: FileEntry[], text: string): FileEntry[] {
  const q = text.trim().toLowerCase();
  if (!q) return entries;
  return entries.filter((e) => e.name.toLowerCase().includes(q) || e.file_name.toLowerCase().includes(q));
}

const UPGRADE_ALL = '__all__';
const NO_ENTRIES: FileEntry[] = [];

export function InstanceFilesPage({ inst, kind }: { inst: Instance; kind: string }) {
  const app = useAppModel();
  // A deleted row hands the focus to the one that takes its place.
  const screen = useRef<HTMLDivElement>(null);
  useFocusStaysInList(screen, '.list-row');
  const { root } = useSettings();
  const [list, runList] = useRequest(app.api.listFiles);
  const entries = list.data ?? NO_ENTRIES;
  const [filter, setFilter] = useState('');
  const isMods = kind === 'mods';
  const label = kindLabels[kind] ?? kind;

  const load = useCallback(async () => {
    const out = await runList(root, inst.id, kind);
    if (out.ok) void app.instances.refresh();
    else if (!('stale' in out)) {
      app.log.push('error', failedText(`读取${label}列表`, out.error));
    }
  }, [app, runList, root, inst.id, kind, label]);

  // The home page gives each instance, kind and root a page of its own, so the filter and the
  // update map start empty for each.
  useLoadOnFocus(load);

  const shown = useMemo(() => filterEntries(entries, filter), [entries, filter]);
  const toast = (text: string, kind: 'info' | 'success' | 'warn' | 'error' = 'info') => app.toasts.show(text, kind);

  /** A change to the folder: once made the list is read again, else its failure is said. */
  const change = async (what: string, action: () => Promise<unknown>) => {
    try {
      await action();
    } catch (err) {
      toast(failedText(what, err), 'error');
      return;
    }
    await load();
  };

  const toggle = (e: FileEntry) =>
    change(e.enabled ? '禁用模组' : '启用模组', () => app.api.toggleMod(root, inst.id, e.file_name));

  const remove = async (e: FileEntry) => {
    const yes = await showConfirm({
      title: `删除${label}`,
      message: `确定要删除${label}「${e.name}」(${e.file_name}) 吗？\n删除后无法恢复。`,
      confirmText: '确认删除',
      danger: true,
    });
    if (!yes) return;
    await change('删除', () => app.api.deleteFile(root, inst.id, kind, e.file_name));
  };

  const importFiles = async () => {
    try {
      const paths = await app.api.pickFiles('选择要导入的本地文件', pickerFilter(kind), true);
      if (!paths || paths.length === 0) return;
      const n = await app.api.importLocalFiles(root, inst.id, kind, paths);
      toast(`已成功导入 ${n} 个本地文件`, 'success');
    } catch (err) {
      toast(failedText('导入本地文件', err), 'error');
      return;
    }
    await load();
  };

  const openFolder = async () => {
    try {
      await app.api.openInstanceDir(root, inst.id, kind);
    } catch (err) {
      toast(failedText('打开文件夹', err), 'error');
    }
  };

  const toMarket = () => app.nav.go({ page: 'discover', kind: marketKinds[kind] });

  const exportPack = async () => {
    try {
      await app.api.exportPack(root, inst.id);
      toast('整合包已导出，已为你打开导出文件夹', 'success');
    } catch (err) {
      toast(failedText('导出', err), 'error');
    }
  };

  const { updates, checking, upgradeKey, repairing, repair, checkUpdates, upgrade } = useModTools(inst, load);
  const pendingUpdates = Object.values(updates);

  return (
    <div className="files-page" ref={screen}>
      <div className="sec-bar">
        <h2 className="row-inline files-title">
          <span>{inst.id}</span>
          <LoaderBadge loader={inst.loader} />
          <span className="muted small">
            — {headLabels[kind] ?? kind}
            {/* No count before the folder was read: a failed read is not an empty folder. */}
            {list.data !== undefined && ` (${entries.length})`}
          </span>
        </h2>
        <div className="row-inline files-tools">
          {entries.length > 3 && (
            <FilterField compact value={filter} onChange={setFilter} label="筛选名称" placeholder="筛选名称…" />
          )}
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => void importFiles()}>
            <FileUp size={14} /> 导入本地文件
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={() => void openFolder()}>
            <FolderOpen size={14} /> 文件夹
          </button>
          {isMods && (
            <>
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                title="自动清理重复冲突版本并根据崩溃日志自动下载缺失的前置模组"
                disabled={repairing || checking}
                onClick={() => void repair()}
              >
                {repairing ? <Loader2 size={14} className="spin" /> : <Wrench size={14} />}
                {repairing ? '正在自动修复…' : '修复缺失与冲突'}
              </button>
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                disabled={checking || upgradeKey !== null}
                onClick={() => void checkUpdates()}
              >
                <RefreshCw size={14} className={checking ? 'spin' : undefined} />
                {checking ? '检测中…' : '检查更新'}
              </button>
              {pendingUpdates.length > 0 && (
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  disabled={upgradeKey !== null}
                  onClick={() => void upgrade(pendingUpdates, UPGRADE_ALL)}
                >
                  {upgradeKey === UPGRADE_ALL ? <Loader2 size={14} className="spin" /> : <ArrowUpCircle size={14} />}
                  一键升级全部 ({pendingUpdates.length})
                </button>
              )}
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                title="导出整合包"
                onClick={() => void exportPack()}
              >
                <PackageOpen size={14} /> 导出整合包
              </button>
            </>
          )}
          <button type="button" className="btn btn-primary btn-sm" onClick={toMarket}>
            <Store size={14} /> 去资源中心下载
          </button>
        </div>
      </div>

      {list.error && (
        <ErrorNotice compact text={failedText(`读取${label}列表`, list.error)} onRetry={() => void load()} />
      )}

      <div className="list-card" data-testid="files-list">
        {list.loading && <div className="empty">正在读取列表…</div>}
        {!list.loading && shown.length === 0 && !list.error && (
          entries.length === 0 ? (
            <div className="empty">
              <p>当前目录暂无内容</p>
              <div className="row-inline files-empty-actions">
                <button type="button" className="btn btn-ghost btn-sm" onClick={() => void importFiles()}>
                  导入本地文件
                </button>
                <button type="button" className="btn btn-primary btn-sm" onClick={toMarket}>
                  去资源中心一键安装
                </button>
              </div>
            </div>
          ) : (
            <div className="empty">没有匹配筛选条件的项目</div>
          )
        )}
        {shown.map((e) => {
          const update = isMods ? updates[e.file_name] : undefined;
          return (
            <div key={e.file_name} className={`list-row${e.enabled ? '' : ' disabled-row'}`} data-file={e.file_name}>
              {e.icon ? (
                <img className="item-icon" src={e.icon} alt="" />
              ) : (
                <span className="item-icon placeholder" aria-hidden>
                  {(e.name || e.file_name).charAt(0).toUpperCase()}
                </span>
              )}
              <div className="row-main">
                <div className="row-title">
                  <span className="clamp1">{e.name}</span>
                  {e.version && <span className="badge">{e.version}</span>}
                  {e.size > 0 && <span className="muted small">{formatBytes(e.size)}</span>}
                  {e.modified > 0 && <span className="muted tiny">· {relativeTime(e.modified)}</span>}
                </div>
                <div className="muted small clamp1">{e.description || e.file_name}</div>
              </div>
              {update && (
                <button
                  type="button"
                  className="btn btn-primary btn-sm"
                  title={`从 ${update.old_version} 升级至 ${update.new_version}`}
                  disabled={upgradeKey !== null}
                  onClick={() => void upgrade([update], e.file_name)}
                >
                  {upgradeKey === e.file_name ? <Loader2 size={14} className="spin" /> : <Download size={14} />}
                  升级 → {update.new_version}
                </button>
              )}
              {isMods && (
                <Toggle
                  on={e.enabled}
                  label={`${e.enabled ? '禁用' : '启用'}「${e.name}」`}
                  onChange={() => void toggle(e)}
                />
              )}
              <IconButton title="删除" label={`删除「${e.name}」`} danger onClick={() => void remove(e)}>
                <Trash2 size={15} />
              </IconButton>
            </div>
          );
        })}
      </div>
    </div>
  );
}
