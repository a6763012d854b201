// The home page's overview: the current instance's hero block (or the empty state), one card
// per installed instance, and the announcement board. Deleting an instance happens only here.

import { useRef, type MouseEvent, type ReactNode } from 'react';
import {
  Archive,
  Camera,
  Download,
  FolderOpen,
  HardDrive,
  Map as MapIcon,
  Package,
  PenLine,
  Play,
  SlidersHorizontal,
  Stethoscope,
  Trash2,
} from 'lucide-react';
import { inBrowserMode } from '../api/bridge';
import type { Instance } from '../api/types';
import { showConfirm } from '../components/Confirm';
import { IconButton, LoaderBadge } from '../components/Controls';
import { useFocusStaysInList } from '../components/focus';
import { GrassBlockIcon } from '../components/PixelIcons';
import { useAppModel, useIncompleteIds, useInstances, useInstancesError, useInstanceSettings, useSettings } from '../state/app';
import { failedText, userMessage } from '../state/errors';
import { relativeTime } from '../state/format';
import { hasInstanceOverride } from '../state/settings';
import { InstancesError } from './InstancesError';
import { AnnouncementBoard } from './UpdateViews';

export interface InstanceOverviewProps {
  inst?: Instance;
  onSelectSub: (sub: string) => void;
  onOpenCrash: (id: string) => void;
  onRenameInst: (id: string) => void;
  onOpenInstSettings: (id: string) => void;
}

/** "Minecraft 1.20.1，Fabric 0.15.11，3 天前更新": the loader and time parts only when known. */
export function heroMeta(inst: Instance, now?: number): string {
  let text = `Minecraft ${inst.game_version}`;
  if (inst.loader !== 'Vanilla' && inst.loader_version) text += `，${inst.loader} ${inst.loader_version}`;
  if (inst.modified) text += `，${relativeTime(inst.modified, now)}更新`;
  return text;
}

/** The card's second line: "MC 1.20.1 · 3 天前", or "就绪" when the backend has no time. */
export function cardMeta(inst: Instance, now?: number): string {
  return `MC ${inst.game_version} · ${relativeTime(inst.modified, now) || '就绪'}`;
}

/** Keeps a click inside a card's stats, foot or tools from selecting the card. */
const contained = (e: MouseEvent) => e.stopPropagation();

export function InstanceOverview({ inst, onSelectSub, onOpenCrash, onRenameInst, onOpenInstSettings }: InstanceOverviewProps) {
  const app = useAppModel();
  const instances = useInstances();
  const instanceSettings = useInstanceSettings();
  const incomplete = useIncompleteIds();
  const listError = useInstancesError();
  const root = useSettings().root;
  // A deleted instance's card hands the focus to the card that takes its place.
  const screen = useRef<HTMLDivElement>(null);
  useFocusStaysInList(screen, '.game-card');

  const openDir = (id: string) =>
    void app.api.openInstanceDir(root, id, null).catch((e) => app.toasts.show(failedText('打开版本目录', e), 'error'));
  const openRoot = () => {
    if (root) void app.api.openFolder(root).catch((e) => app.toasts.show(failedText('打开游戏根目录', e), 'error'));
  };
  const selectThen = (id: string, sub: string) => {
    app.settings.setSettings({ selected: id });
    onSelectSub(sub);
  };

  const remove = async (target: Instance) => {
    const yes = await showConfirm({
      title: '删除游戏版本',
      message: `确定要删除版本「${target.id}」及其中的 ${target.mod_count} 个模组和 ${target.save_count} 个存档吗？\n删除后无法恢复。`,
      confirmText: '确认删除',
      danger: true,
    });
    if (!yes) return;
    try {
      await app.api.deleteInstance(root, target.id);
    } catch (e) {
      app.toasts.show(userMessage(e), 'error');
      return;
    }
    app.settings.deleteInstanceSetting(target.id);
    app.instances.markIncomplete(target.id, false);
    await app.instances.refresh();
    app.toasts.show(`已删除版本「${target.id}」`, 'info');
  };

  const heroIncomplete = inst !== undefined && incomplete.includes(inst.id);

  return (
    <div className="overview" ref={screen}>
      <InstancesError />
      {inst ? (
        <section className="hero-inst" data-testid="hero">
          <div className="hero-block">
            <GrassBlockIcon size={72} />
          </div>
          <div className="hero-body">
            <div className="hero-kicker">当前选择的版本</div>
            <div className="hero-name">
              <span className="clamp1" title={inst.id}>
                {inst.id}
              </span>
              <LoaderBadge loader={inst.loader} />
              {hasInstanceOverride(instanceSettings[inst.id]) && <span className="badge gc-custom-tag">独立配置</span>}
              {heroIncomplete && <span className="badge badge-warn">安装未完成</span>}
            </div>
            <div className="hero-meta">{heroMeta(inst)}</div>
            {heroIncomplete && (
              <div className="hero-note" data-testid="incomplete-note">
                上次安装没有完成，部分文件可能缺失；启动时会自动下载补全缺失的文件。
              </div>
            )}
            <div className="hero-stats">
              <HeroStat icon={<Package size={16} />} count={inst.mod_count} unit="个模组" onClick={() => onSelectSub('mods')} />
              <HeroStat icon={<MapIcon size={16} />} count={inst.save_count} unit="个存档" onClick={() => onSelectSub('saves')} />
              <HeroStat
                icon={<Camera size={16} />}
                count={inst.shot_count}
                unit="张截图"
                onClick={() => onSelectSub('screenshots')}
              />
            </div>
          </div>
          <div className="hero-actions">
            <button type="button" className="btn btn-primary btn-lg" onClick={() => void app.flows.launch(inst.id)}>
              <Play size={18} fill="currentColor" />
              {heroIncomplete ? '补全并启动' : '启动游戏'}
            </button>
            <div className="row-inline">
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                title="单独配置该版本的内存与 Java"
                onClick={() => onOpenInstSettings(inst.id)}
              >
                <SlidersHorizontal size={15} />
                版本设置
              </button>
              <IconButton title="崩溃与日志诊断" onClick={() => onOpenCrash(inst.id)}>
                <Stethoscope size={16} />
              </IconButton>
              <IconButton title="重命名该版本" onClick={() => onRenameInst(inst.id)}>
                <PenLine size={16} />
              </IconButton>
              <IconButton title="打开版本目录" onClick={() => openDir(inst.id)}>
                <FolderOpen size={16} />
              </IconButton>
            </div>
          </div>
        </section>
      ) : listError !== null ? null : (
        <section className="empty-box empty-box-spaced" data-testid="overview-empty">
          <GrassBlockIcon size={56} />
          <h2>还没有安装 Minecraft</h2>
          <p className="muted">
            {inBrowserMode()
              ? '选一个版本下载，或者在「客户端下载」页的「导入本地整合包」中选择整合包（.mrpack / .zip），夸恩会自动安装。'
              : '选一个版本下载，或者把整合包（.mrpack / .zip）直接拖进窗口，夸恩会自动安装。'}
          </p>
          <div className="row-inline empty-actions">
            <button type="button" className="btn btn-primary" onClick={() => app.nav.go({ page: 'versions' })}>
              <Download size={15} />
              下载游戏版本
            </button>
            <button type="button" className="btn" onClick={() => app.nav.go({ page: 'discover', kind: 'modpack' })}>
              <Archive size={15} />
              浏览整合包
            </button>
          </div>
        </section>
      )}

      {instances.length > 0 && (
        <>
          <div className="sec-bar">
            <h2>
              全部版本 <span className="sec-count">{instances.length}</span>
            </h2>
            <div className="row-inline">
              <button
                type="button"
                className="btn btn-sm"
                onClick={openRoot}
              >
                <HardDrive size={15} />
                游戏根目录
              </button>
              <button type="button" className="btn btn-sm btn-primary" onClick={() => app.nav.go({ page: 'versions' })}>
                <Download size={15} />
                安装版本 / 导入整合包
              </button>
            </div>
          </div>
          <div className="card-grid">
            {instances.map((i) => {
              const own = hasInstanceOverride(instanceSettings[i.id]);
              const current = i.id === inst?.id;
              return (
                <article
                  key={i.id}
                  className={`game-card loader-stripe-${String(i.loader).toLowerCase()}${current ? ' active' : ''}`}
                  data-id={i.id}
                  onClick={() => app.settings.setSettings({ selected: i.id })}
                >
                  <div className="gc-head">
                    <GrassBlockIcon size={40} />
                    <div className="gc-info">
                      <div className="gc-title clamp1" title={i.id}>
                        {i.id}
                      </div>
                      <div className="muted small">{cardMeta(i)}</div>
                    </div>
                    <div className="gc-badges">
                      {incomplete.includes(i.id) && (
                        <span className="badge badge-warn" title="上次安装未完成：启动时会自动补全缺失的文件">
                          未完成
                        </span>
                      )}
                      {own && (
                        <span className="badge gc-custom-tag" title="该版本启用了独立配置">
                          独立配置
                        </span>
                      )}
                      {current ? <span className="badge gc-current">当前</span> : <LoaderBadge loader={i.loader} />}
                    </div>
                  </div>
                  <div className="gc-stats" onClick={contained}>
                    <button type="button" title="管理模组" onClick={() => selectThen(i.id, 'mods')}>
                      <b>{i.mod_count}</b> 模组
                    </button>
                    <button type="button" title="管理存档" onClick={() => selectThen(i.id, 'saves')}>
                      <b>{i.save_count}</b> 存档
                    </button>
                    <button type="button" title="查看截图" onClick={() => selectThen(i.id, 'screenshots')}>
                      <b>{i.shot_count}</b> 截图
                    </button>
                  </div>
                  <div className="gc-foot" onClick={contained}>
                    <button type="button" className="btn btn-primary btn-sm" onClick={() => void app.flows.launch(i.id)}>
                      <Play size={13} fill="currentColor" />
                      启动
                    </button>
                    <button type="button" className="btn btn-ghost btn-sm" onClick={() => selectThen(i.id, 'mods')}>
                      模组
                    </button>
                    <button type="button" className="btn btn-ghost btn-sm" onClick={() => selectThen(i.id, 'saves')}>
                      存档
                    </button>
                    <div className="gc-tools">
                      <IconButton title="版本独立设置" onClick={() => onOpenInstSettings(i.id)}>
                        <SlidersHorizontal size={15} />
                      </IconButton>
                      <IconButton title="崩溃与日志诊断" onClick={() => onOpenCrash(i.id)}>
                        <Stethoscope size={15} />
                      </IconButton>
                      <IconButton title="打开版本目录" onClick={() => openDir(i.id)}>
                        <FolderOpen size={15} />
                      </IconButton>
                      <IconButton title="删除该版本" danger onClick={() => void remove(i)}>
                        <Trash2 size={15} />
                      </IconButton>
                    </div>
                  </div>
                </article>
              );
            })}
          </div>
        </>
      )}

      <AnnouncementBoard />
    </div>
  );
}

function HeroStat({ icon, count, unit, onClick }: { icon: ReactNode; count: number; unit: string; onClick: () => void }) {
  return (
    <button type="button" className="hero-stat" onClick={onClick}>
      {icon}
      <span>
        <b>{count}</b> {unit}
      </span>
    </button>
  );
}
