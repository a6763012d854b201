// The worlds of the current instance: import from archives and folders, datapacks, backups,
// copies to another instance, renames, and the two dialogs the home page opens for them.

import { useCallback, useEffect, useRef, useState } from 'react';
import {
  Archive,
  ArrowRightLeft,
  Copy,
  Download,
  FolderInput,
  FolderOpen,
  PackagePlus,
  Pencil,
  Trash2,
} from 'lucide-react';
import { inBrowserMode } from '../api/bridge';
import type { FileEntry, Instance } from '../api/types';
import { showConfirm } from '../components/Confirm';
import { FilterField, IconButton, LoaderBadge } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { useFocusStaysInList } from '../components/focus';
import { useAppModel, useInstances, useSettings } from '../state/app';
import { failedText, userMessage } from '../state/errors';
import { formatBytes, loaderName, relativeTime } from '../state/format';
import { useRequest } from '../state/request';
import { RenameDialog } from './RenameDialog';

const WORLD_FILTER = '地图存档压缩包 (*.zip)|*.zip|所有文件 (*.*)|*.*';
const DATAPACK_FILTER = '数据包 (*.zip)|*.zip|所有文件 (*.*)|*.*';
const NO_ENTRIES: FileEntry[] = [];

export function SavesPage({
  inst,
  reloadKey,
  onRequestCopySave,
  onRequestRenameSave,
}: {
  inst: Instance;
  reloadKey: number;
  onRequestCopySave: (save: FileEntry) => void;
  onRequestRenameSave: (folderName: string) => void;
}) {
  const app = useAppModel();
  const root = useSettings().root;
  const instances = useInstances();
  // A deleted row hands the focus to the one that takes its place.
  const screen = useRef<HTMLDivElement>(null);
  useFocusStaysInList(screen, '.list-row');
  // The filter belongs to one listing: a new instance, root or reload starts it empty.
  const listing = `${root}\n${inst.id}\n${reloadKey}`;
  const [filterOf, setFilterOf] = useState({ listing, text: '' });
  const filter = filterOf.listing === listing ? filterOf.text : '';
  const setFilter = (text: string) => setFilterOf({ listing, text });
  const [list, runList] = useRequest((r: string, id: string) => app.api.listFiles(r, id, 'saves'));

  const load = useCallback(async () => {
    const out = await runList(root, inst.id);
    if (out.ok) void app.instances.refresh();
    else if ('error' in out) app.log.push('error', `读取「${inst.id}」的存档列表失败：${out.error}`);
  }, [app, runList, root, inst.id]);

  useEffect(() => {
    void load();
  }, [load, reloadKey]);

  useEffect(() => {
    const onFocus = () => void load();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [load]);

  const entries = Array.isArray(list.data) ? list.data : NO_ENTRIES;
  const others = instances.filter((i) => i.id !== inst.id);
  const query = filter.trim().toLowerCase();
  const shown = query ? entries.filter((e) => e.name.toLowerCase().includes(query)) : entries;
  const toast = app.toasts.show;
  const discover = () => app.nav.go({ page: 'discover', kind: 'world' });

  const importZips = async () => {
    try {
      const paths = await app.api.pickFiles('选择存档地图压缩包 (.zip)', WORLD_FILTER, true);
      if (!Array.isArray(paths) || paths.length === 0) return;
      const names = await app.api.importWorldZips(root, inst.id, paths);
      toast(`成功导入存档：${names.join('、')}`, 'success');
      void load();
    } catch (e) {
      toast(failedText('导入存档压缩包', e), 'error');
    }
  };

  const importFolder = async () => {
    try {
      const folder = await app.api.pickFolder('选择解压好的本地世界存档文件夹（含 level.dat）');
      if (!folder) return;
      const name = await app.api.importWorldFolder(root, inst.id, folder);
      toast(`已成功导入本地存档文件夹「${name}」！`, 'success');
      void load();
    } catch (e) {
      toast(userMessage(e), 'error');
    }
  };

  const addDatapacks = async (entry: FileEntry) => {
    try {
      const paths = await app.api.pickFiles(`选择要导入存档「${entry.name}」的数据包 (.zip)`, DATAPACK_FILTER, true);
      if (!Array.isArray(paths) || paths.length === 0) return;
      const n = await app.api.importDatapacks(root, inst.id, entry.file_name, paths);
      toast(`已导入 ${n} 个数据包至存档「${entry.name}」`, 'success');
      void load();
    } catch (e) {
      toast(userMessage(e), 'error');
    }
  };

  const backup = async (entry: FileEntry) => {
    try {
      await app.api.backupSave(root, inst.id, entry.file_name);
      toast(`存档「${entry.name}」已压缩备份并打开备份目录`, 'success');
    } catch (e) {
      toast(failedText('备份', e), 'error');
    }
  };

  const remove = async (entry: FileEntry) => {
    const yes = await showConfirm({
      title: '删除世界存档',
      message: `确定要永久删除世界存档「${entry.name}」(${formatBytes(entry.size)}) 吗？\n删除后无法恢复（建议删除前先点击备份）。`,
      confirmText: '永久删除',
      danger: true,
    });
    if (!yes) return;
    try {
      await app.api.deleteFile(root, inst.id, 'saves', entry.file_name);
      void load();
    } catch (e) {
      toast(userMessage(e), 'error');
    }
  };

  const open = async (sub: string) => {
    try {
      await app.api.openInstanceDir(root, inst.id, sub);
    } catch (e) {
      toast(failedText('打开存档目录', e), 'error');
    }
  };

  return (
    <div className="saves-page" ref={screen} data-testid="saves-page">
      <div className="sec-bar">
        <h2>
          {inst.id} <LoaderBadge loader={inst.loader} /> — 世界存档
          {/* No count before the folder was read: a failed read is not an empty folder. */}
          {list.data !== undefined && ` (${entries.length})`}
        </h2>
        <div className="row-inline">
          {entries.length > 3 && (
            <FilterField compact value={filter} onChange={setFilter} label="筛选存档" placeholder="筛选存档…" />
          )}
          <button type="button" className="btn btn-sm" onClick={() => void importZips()}>
            <Archive size={14} /> 导入存档包(.zip)
          </button>
          <button type="button" className="btn btn-sm" onClick={() => void importFolder()}>
            <FolderInput size={14} /> 导入存档文件夹
          </button>
          <button type="button" className="btn btn-sm" onClick={() => void open('saves')}>
            <FolderOpen size={14} /> 文件夹
          </button>
          <button type="button" className="btn btn-sm btn-primary" onClick={discover}>
            <Download size={14} /> 下载热门地图
          </button>
        </div>
      </div>

      {list.error && (
        <ErrorNotice
          compact
          text={failedText('读取存档列表', list.error)}
          onRetry={() => void load()}
          testId="saves-error"
        />
      )}

      <div className="list-card" data-testid="save-list">
        {list.loading && <div className="empty">正在读取列表…</div>}
        {!list.loading && shown.length === 0 && !list.error && entries.length === 0 && (
          <div className="empty">
            <div>
              {inBrowserMode()
                ? '当前版本还没有世界存档（可用上方的「导入存档包」或「导入存档文件夹」添加）'
                : '当前版本还没有世界存档（支持直接把地图压缩包或文件夹拖进窗口！）'}
            </div>
            <div className="row-inline empty-actions">
              <button type="button" className="btn btn-sm" onClick={() => void importZips()}>
                <Archive size={14} /> 导入存档压缩包
              </button>
              <button type="button" className="btn btn-sm" onClick={() => void importFolder()}>
                <FolderInput size={14} /> 导入存档文件夹
              </button>
              <button type="button" className="btn btn-sm btn-primary" onClick={discover}>
                在线下载精品地图
              </button>
            </div>
          </div>
        )}
        {!list.loading && shown.length === 0 && entries.length > 0 && <div className="empty">没有匹配筛选条件的存档</div>}
        {shown.map((entry) => (
          <div key={entry.file_name} className="list-row" data-save={entry.file_name}>
            {entry.icon ? (
              <img className="item-icon" src={entry.icon} alt="" />
            ) : (
              <span className="item-icon placeholder" aria-hidden="true">
                {entry.name.charAt(0).toUpperCase()}
              </span>
            )}
            <div className="row-main">
              <div className="row-inline">
                <span className="row-title clamp1">{entry.name}</span>
                {entry.size > 0 && <span className="muted small">{formatBytes(entry.size)}</span>}
                {entry.modified > 0 && <span className="muted small">· {relativeTime(entry.modified)}</span>}
              </div>
              <div className="muted small clamp1">{entry.description || entry.file_name}</div>
            </div>
            <div className="row-inline">
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                title="导入数据包 (.zip) 到此存档"
                onClick={() => void addDatapacks(entry)}
              >
                <PackagePlus size={14} /> 数据包+
              </button>
              {others.length > 0 && (
                <button
                  type="button"
                  className="btn btn-ghost btn-sm"
                  title="复制存档到其他游戏版本"
                  onClick={() => onRequestCopySave(entry)}
                >
                  <ArrowRightLeft size={14} /> 迁移
                </button>
              )}
              <button type="button" className="btn btn-ghost btn-sm" title="压缩备份该存档" onClick={() => void backup(entry)}>
                <Archive size={14} /> 备份
              </button>
              <IconButton title="重命名存档" onClick={() => onRequestRenameSave(entry.file_name)}>
                <Pencil size={15} />
              </IconButton>
              <IconButton title="打开该存档目录" onClick={() => void open(`saves/${entry.file_name}`)}>
                <FolderOpen size={15} />
              </IconButton>
              <IconButton title="删除" danger onClick={() => void remove(entry)}>
                <Trash2 size={15} />
              </IconButton>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

/** Copies a world to another instance; stays open when the copy fails. */
export function CopySaveModal({ inst, save, onClose }: { inst: Instance; save: FileEntry; onClose: () => void }) {
  const app = useAppModel();
  const instances = useInstances();
  const others = instances.filter((i) => i.id !== inst.id);
  const [target, setTarget] = useState(others[0]?.id ?? '');
  const select = useRef<HTMLSelectElement>(null);

  const copy = async () => {
    if (!target) return;
    try {
      const stored = await app.api.copyWorldToInstance(app.settings.settings.get().root, inst.id, target, save.file_name);
      app.toasts.show(`存档已复制至「${target}」(${stored})`, 'success');
      void app.instances.refresh();
      onClose();
    } catch (e) {
      app.toasts.show(userMessage(e), 'error');
    }
  };

  return (
    <Modal
      title={`跨版本复制存档「${save.name}」`}
      onClose={onClose}
      initialFocus={select}
      footer={
        <>
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            取消
          </button>
          <button type="button" className="btn btn-primary" onClick={() => void copy()}>
            <Copy size={15} /> 立即复制
          </button>
        </>
      }
    >
      <label className="field">
        <span>将存档完整复制到哪个客户端版本？</span>
        <select ref={select} className="input" value={target} onChange={(e) => setTarget(e.target.value)}>
          {others.map((i) => (
            <option key={i.id} value={i.id}>
              {`${i.id} (MC ${i.game_version} · ${loaderName(i.loader)})`}
            </option>
          ))}
        </select>
      </label>
    </Modal>
  );
}

/** Gives a world's folder a new name; stays open with the typed text when that fails. */
export function RenameSaveModal({
  instId,
  oldName,
  onRenamed,
  onClose,
}: {
  instId: string;
  oldName: string;
  onRenamed: () => void;
  onClose: () => void;
}) {
  const app = useAppModel();
  const rename = async (wanted: string) => {
    await app.api.renameSave(app.settings.settings.get().root, instId, oldName, wanted);
    app.toasts.show('存档重命名成功', 'success');
    onRenamed();
  };
  return (
    <RenameDialog
      title="重命名地图存档"
      label="新存档文件夹名称"
      initial={oldName}
      saveLabel="保存"
      onSave={rename}
      onClose={onClose}
    />
  );
}
