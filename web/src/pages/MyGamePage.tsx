// The home page: a side column with the sub navigation and the instance switcher, and one sub
// page for the current instance. It also holds the dialogs its sub pages ask for, so that they
// outlive a change of sub page.

import { useLayoutEffect, useRef, useState } from 'react';
import { Compass, Image, Layers, Map as MapIcon, Package, Plus, Sparkles, type LucideIcon } from 'lucide-react';
import type { CrashReport, FileEntry, Instance } from '../api/types';
import { IconButton, SideItem } from '../components/Controls';
import { focusLost } from '../components/focus';
import { GrassBlockIcon } from '../components/PixelIcons';
import { useAppModel, useCurrentInstance, useIncompleteIds, useInstances, useInstancesError, useSettings } from '../state/app';
import { failedText } from '../state/errors';
import { loaderName } from '../state/format';
import { useRequest } from '../state/request';
import { InstanceOverview } from './InstanceOverview';
import './MyGamePage.css';
import { CrashReportModal, InstanceSettingsModal, RenameInstanceModal } from './InstanceDialogs';
import { InstanceFilesPage } from './InstanceFilesPage';
import { ScreenshotsPage } from './ScreenshotsPage';
import { CopySaveModal, RenameSaveModal, SavesPage } from './SavesPage';

export type SubPageId = 'overview' | 'mods' | 'saves' | 'resourcepacks' | 'shaderpacks' | 'screenshots';

interface SubNavEntry {
  id: SubPageId;
  label: string;
  icon: LucideIcon;
  /** The pill's number, or null for none. */
  count: (instances: Instance[], inst: Instance | null) => number | null;
}

const above0 = (n: number | undefined) => (n && n > 0 ? n : null);

export const subNav: SubNavEntry[] = [
  { id: 'overview', label: '我的版本总览', icon: Layers, count: (list) => list.length },
  { id: 'mods', label: 'Mod 模组管理', icon: Package, count: (_, i) => above0(i?.mod_count) },
  { id: 'saves', label: '本地地图存档', icon: MapIcon, count: (_, i) => above0(i?.save_count) },
  { id: 'resourcepacks', label: '材质资源包', icon: Compass, count: () => null },
  { id: 'shaderpacks', label: '光影包管理', icon: Sparkles, count: () => null },
  { id: 'screenshots', label: '游戏截图相册', icon: Image, count: (_, i) => above0(i?.shot_count) },
];

export function MyGamePage() {
  const app = useAppModel();
  const instances = useInstances();
  const inst = useCurrentInstance();
  const incomplete = useIncompleteIds();
  const listError = useInstancesError();
  const { root } = useSettings();

  const [sub, setSub] = useState<SubPageId>('overview');
  const side = useRef<HTMLElement>(null);
  // A link of the overview that opened a sub page went with the overview: the focus goes to the
  // sub page's entry in the side column instead of dropping to the page's body.
  const shownSub = useRef(sub);
  useLayoutEffect(() => {
    if (shownSub.current === sub) return;
    shownSub.current = sub;
    if (focusLost()) side.current?.querySelector<HTMLElement>('[aria-current="page"]')?.focus();
  }, [sub]);
  const [reloadKey, setReloadKey] = useState(0);
  // A world's dialog keeps the instance it was opened for: another may become current meanwhile.
  const [copySave, setCopySave] = useState<{ inst: Instance; save: FileEntry } | null>(null);
  const [renameSave, setRenameSave] = useState<{ instId: string; name: string } | null>(null);
  const [renameInst, setRenameInst] = useState<string | null>(null);
  const [instSettings, setInstSettings] = useState<string | null>(null);
  const [crash, setCrash] = useState<{ id: string; report: CrashReport } | null>(null);

  // The analysis asked for last wins: an earlier one that answers late opens nothing.
  const [, runCrash] = useRequest(app.api.analyzeCrash);
  const openCrash = async (id: string) => {
    const out = await runCrash(app.settings.settings.get().root, id);
    if (out.ok) setCrash({ id, report: out.value });
    else if ('error' in out) app.toasts.show(failedText('崩溃诊断', out.error), 'error');
  };

  const renderSub = () => {
    if (sub === 'overview') {
      return (
        <InstanceOverview
          inst={inst ?? undefined}
          onSelectSub={(id) => setSub(id as SubPageId)}
          onOpenCrash={(id) => void openCrash(id)}
          onRenameInst={setRenameInst}
          onOpenInstSettings={setInstSettings}
        />
      );
    }
    if (!inst) return null;
    // Each sub page is a page of its own per instance and root, so that nothing listed for one
    // instance stands (and is acted on) under another while its own list loads or fails.
    const page = `${inst.id}\n${root}`;
    switch (sub) {
      case 'saves':
        return (
          <SavesPage
            key={page}
            inst={inst}
            reloadKey={reloadKey}
            onRequestCopySave={(save) => setCopySave({ inst, save })}
            onRequestRenameSave={(name) => setRenameSave({ instId: inst.id, name })}
          />
        );
      case 'screenshots':
        return <ScreenshotsPage key={page} inst={inst} />;
      default:
        // Also one per kind: its filter and update checks start afresh.
        return <InstanceFilesPage key={`${sub}\n${page}`} inst={inst} kind={sub} />;
    }
  };

  return (
    <div className="split-page home-page">
      <div className="sub-side">
        <div className="sub-sec-title">功能分类</div>
        <nav className="sub-nav" aria-label="功能分类" ref={side}>
          {subNav.map((e) => {
            const Icon = e.icon;
            // An unread list has no count (it is not 0).
            const count = e.id === 'overview' && listError !== null && instances.length === 0 ? null : e.count(instances, inst);
            return (
              <SideItem
                key={e.id}
                page
                active={sub === e.id}
                disabled={e.id !== 'overview' && !inst}
                onClick={() => setSub(e.id)}
              >
                <Icon size={17} />
                <span className="grow">{e.label}</span>
                {count !== null && <span className="sub-count">{count}</span>}
              </SideItem>
            );
          })}
        </nav>

        <div className="sub-sec-title side-inst-head">
          <span>切换管理版本</span>
          <IconButton title="安装新版本" className="side-add-btn" onClick={() => app.nav.go({ page: 'versions' })}>
            <Plus size={15} />
          </IconButton>
        </div>
        <div className="side-inst-list" data-testid="instance-switcher">
          {instances.length === 0 ? (
            listError === null && <div className="side-inst-empty muted small">暂无已安装版本</div>
          ) : (
            instances.map((i) => (
              <button
                type="button"
                key={i.id}
                className={`side-inst${inst?.id === i.id ? ' active' : ''}`}
                aria-current={inst?.id === i.id ? 'true' : undefined}
                onClick={() => app.settings.setSettings({ selected: i.id })}
              >
                <GrassBlockIcon size={26} />
                <span className="side-inst-text">
                  <span className="side-inst-name clamp1" title={i.id}>
                    {i.id}
                  </span>
                  <span className="muted tiny clamp1">
                    {loaderName(i.loader)} · {i.game_version}
                    {incomplete.includes(i.id) ? ' · 安装未完成' : ''}
                  </span>
                </span>
              </button>
            ))
          )}
        </div>
      </div>

      <section className="sub-main">{renderSub()}</section>

      {copySave && <CopySaveModal inst={copySave.inst} save={copySave.save} onClose={() => setCopySave(null)} />}
      {renameSave && (
        <RenameSaveModal
          instId={renameSave.instId}
          oldName={renameSave.name}
          onRenamed={() => setReloadKey((k) => k + 1)}
          onClose={() => setRenameSave(null)}
        />
      )}
      {renameInst !== null && <RenameInstanceModal oldId={renameInst} onClose={() => setRenameInst(null)} />}
      {instSettings !== null && <InstanceSettingsModal instId={instSettings} onClose={() => setInstSettings(null)} />}
      {crash && <CrashReportModal id={crash.id} report={crash.report} onClose={() => setCrash(null)} />}
    </div>
  );
}
