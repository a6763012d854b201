// The launch bar's parts: the instance picker, the quick chips (with the crash dialog they
// open), the progress of the running tasks and the launch button. `LaunchBar` lays them out.

import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import {
  Check,
  ChevronUp,
  Cpu,
  Folder,
  ListChecks,
  LoaderCircle,
  Megaphone,
  Play,
  ScrollText,
  Square,
  Stethoscope,
} from 'lucide-react';
import type { CrashReport } from '../api/types';
import { BusyButton, LoaderBadge } from '../components/Controls';
import { GrassBlockIcon } from '../components/PixelIcons';
import { usePopover } from '../components/popover';
import { SkinHead } from '../components/Skin';
import {
  useActiveAccount,
  useAppModel,
  useCurrentInstance,
  useIncompleteIds,
  useInstances,
  useInstancesError,
  useInstanceSettings,
  useLogLines,
  useSettings,
  useUpdate,
} from '../state/app';
import { failedText } from '../state/errors';
import { formatBytes, oneDecimal } from '../state/format';
import { useRequest } from '../state/request';
import { effectiveMemory, installStages, launchStages, loaderText, type Busy } from '../state/launch';
import { appVersion } from '../state/release';
import { accountKindLabel } from '../state/settings';
import type { TaskProgress } from '../state/tasks';
import { CrashReportModal } from './InstanceDialogs';
import { InstancesError } from './InstancesError';

/** floor(done / total × 100), 0 when total is 0. */
export function percentOf(p: Pick<TaskProgress, 'done' | 'total'>): number {
  return p.total > 0 ? Math.floor((p.done / p.total) * 100) : 0;
}

/** Whether the selected instance is one a failed install left incomplete. */
function useSelectedIncomplete(): boolean {
  const selected = useCurrentInstance();
  const incomplete = useIncompleteIds();
  return selected !== null && incomplete.includes(selected.id);
}

/** No instance to show because the listing failed: that is not "nothing installed". */
function useListUnread(): boolean {
  const listError = useInstancesError();
  const listed = useInstances().length > 0;
  return listError !== null && !listed;
}

/** The selected instance, and the pop-over that switches to another one. */
export function InstancePicker() {
  const app = useAppModel();
  const instances = useInstances();
  const listError = useInstancesError();
  const selected = useCurrentInstance();
  const incomplete = useIncompleteIds();
  const selectedIncomplete = useSelectedIncomplete();
  const unread = useListUnread();
  const pickerRoot = useRef<HTMLDivElement>(null);
  const pickerButton = useRef<HTMLButtonElement>(null);
  const picker = usePopover(pickerRoot, pickerButton);

  const toVersions = () => {
    picker.close();
    app.nav.go({ page: 'versions' });
  };

  return (
    <div className="lb-picker" ref={pickerRoot}>
      <button
        ref={pickerButton}
        type="button"
        className={`lb-inst-btn${picker.open ? ' active' : ''}`}
        {...picker.buttonProps}
      >
        <GrassBlockIcon size={32} />
        <span className="lb-inst-meta">
          <span className="lb-inst-name">
            <span className="clamp1">{selected ? selected.id : unread ? '读取版本列表失败' : '尚未安装游戏版本'}</span>
            <ChevronUp size={14} />
          </span>
          <span className="lb-inst-sub">
            {selected ? (
              <>
                MC {selected.game_version} <LoaderBadge loader={selected.loader} />
                {selectedIncomplete && <span className="badge badge-warn">未完成</span>}
              </>
            ) : unread ? (
              '点击查看原因并重试'
            ) : (
              '点击前往客户端下载'
            )}
          </span>
        </span>
      </button>
      {picker.open && (
        <div className="lb-popover pop-in" role="region" aria-label="切换游戏版本">
          <div className="lb-pop-head">
            <span>切换游戏版本 ({instances.length})</span>
            <button type="button" className="link-btn" onClick={toVersions}>
              + 下载新版本
            </button>
          </div>
          <div className="lb-pop-list">
            {instances.length === 0 && listError !== null ? (
              <InstancesError compact />
            ) : instances.length === 0 ? (
              <button type="button" className="lb-pop-empty" onClick={toVersions}>
                还没有安装任何版本，点击立即下载 →
              </button>
            ) : (
              instances.map((inst) => (
                <button
                  type="button"
                  key={inst.id}
                  className={`lb-pop-item${selected?.id === inst.id ? ' cur' : ''}`}
                  aria-current={selected?.id === inst.id ? 'true' : undefined}
                  onClick={() => {
                    app.settings.setSettings({ selected: inst.id });
                    picker.close();
                  }}
                >
                  <GrassBlockIcon size={22} />
                  <span className="grow">
                    <span className="lb-pop-title clamp1">{inst.id}</span>
                    <span className="muted tiny">
                      MC {inst.game_version} · {loaderText(inst)}
                      {incomplete.includes(inst.id) ? ' · 安装未完成' : ''}
                    </span>
                  </span>
                  {selected?.id === inst.id && <Check size={16} className="green-text" />}
                </button>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}

/**
 * Sets `data-give` of the progress row to "stages" while the label's facts do not fit beside the
 * stage strip (the strip repeats the label's step): measured again when the row changes size
 * and when `content` changes. Within the label the instance's name gives way first, then the
 * step and the task's name (LaunchBar.css); the count, the bytes and the rate never do.
 */
function useLabelFits(content: string) {
  const row = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const fit = () => {
      el.dataset.give = '';
      const cut = [...el.querySelectorAll<HTMLElement>('.lb-give')].some((part) => part.scrollWidth > part.clientWidth + 0.5);
      if (cut) el.dataset.give = 'stages';
    };
    fit();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(fit);
    watch.observe(el);
    return () => watch.disconnect();
  }, [content]);
  return row;
}

/** The shown job's stages and bar, with the list of every job when there are several. */
export function TaskProgressStrip({ busy, entries, stage }: { busy: Busy; entries: TaskProgress[]; stage: number }) {
  const progress = entries[0] ?? null;
  const stages = busy === 'launch' ? launchStages : installStages;
  const n = Math.min(stage, 3);
  const pct = progress ? percentOf(progress) : null;
  const fill = pct !== null ? pct : ((n + 1) / stages.length) * 100;
  const step = `第 ${n + 1} 步，共 ${stages.length} 步：`;
  const name = progress?.instance ? `「${progress.instance}」` : '';
  const what = progress ? progress.label || progress.task : stages[n];
  const facts = progress ? `（${progress.done}/${progress.total}）${received(progress)}` : '';
  const row = useLabelFits(`${step}|${name}|${what}|${facts}|${entries.length > 1}`);
  return (
    <div className="lb-prog-wrap" data-testid="lb-progress">
      <div className="lb-prog-top" ref={row} data-give="">
        <span className="lb-prog-label">
          <LoaderCircle size={15} className="spin" />
          <span className="lb-give lb-prog-step">{step}</span>
          {name && <span className="lb-give lb-prog-name">{name}</span>}
          <span className="lb-give lb-prog-what">{what}</span>
          {facts && <span className="lb-prog-facts">{facts}</span>}
        </span>
        <span className="lb-stages">
          {stages.map((stageName, i) => (
            <span key={stageName} className={`lb-stage${i < n ? ' done' : i === n ? ' cur' : ''}`}>
              {i < n ? <Check size={12} /> : `${i + 1}.`} {stageName}
            </span>
          ))}
        </span>
        {pct !== null && <span className="lb-prog-pct">{pct}%</span>}
        {entries.length > 1 && <TaskList entries={entries} />}
      </div>
      <div
        className="lb-prog-track"
        role="progressbar"
        aria-label={progress ? taskName(progress) : stages[n]}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(fill)}
      >
        <div className="lb-prog-fill" style={{ width: `${fill}%` }} />
      </div>
    </div>
  );
}

/** The account, the memory and the instance's quick actions; the crash dialog they open. */
export function QuickChips() {
  const app = useAppModel();
  const settings = useSettings();
  const overrides = useInstanceSettings();
  const activeAccount = useActiveAccount();
  const { info: updateInfo } = useUpdate();
  const logs = useLogLines();
  const selected = useCurrentInstance();
  // A report stays with the instance it was made for; the analysis asked for last wins.
  const [crash, setCrash] = useState<{ id: string; report: CrashReport } | null>(null);
  const [, runCrash] = useRequest(app.api.analyzeCrash);

  const openDir = (id: string) =>
    void app.api.openInstanceDir(settings.root, id, null).catch((e) => app.toasts.show(failedText('打开版本目录', e), 'error'));

  const analyze = async () => {
    if (!selected) return;
    const id = selected.id;
    const out = await runCrash(settings.root, id);
    if (out.ok) setCrash({ id, report: out.value });
    else if ('error' in out) app.toasts.show(failedText('崩溃诊断', out.error), 'error');
  };

  const memory = effectiveMemory(settings, selected ? overrides[selected.id] : null);
  const updateText = updateInfo?.has_update ? `有更新 v${updateInfo.latest_version ?? ''}` : `v${appVersion} 公告`;
  const logText = `日志${logs.length > 0 ? `(${logs.length})` : ''}`;

  return (
    <>
      <div className="lb-quick">
        <button
          type="button"
          className="lb-stat-chip lb-account-chip"
          title="点击切换出战角色"
          onClick={() => app.nav.show('account', true)}
        >
          <SkinHead skin={activeAccount?.skin} size={16} />
          <b className="clamp1">{activeAccount?.username || settings.username}</b>
          <span className="muted lb-chip-text">{accountKindLabel(activeAccount)}</span>
        </button>
        <button
          type="button"
          className="lb-stat-chip"
          title="点击调整分配内存"
          onClick={() => app.nav.go({ page: 'settings', tab: 'runtime' })}
        >
          <Cpu size={15} />
          <span className="muted lb-chip-text">内存</span>
          <b>{oneDecimal(memory / 1024)} GB</b>
        </button>
        <span className="lb-divider" />
        {selected && (
          <>
            <Chip title="打开版本目录" label="版本目录" icon={<Folder size={15} />} onClick={() => openDir(selected.id)} />
            <Chip
              title="智能分析崩溃原因"
              label="崩溃诊断"
              icon={<Stethoscope size={15} />}
              onClick={() => void analyze()}
            />
          </>
        )}
        <Chip
          title="查看版本更新日志与检查更新"
          label={updateText}
          className={updateInfo?.has_update ? 'has-new' : undefined}
          icon={<Megaphone size={15} className={updateInfo?.has_update ? 'green-text' : undefined} />}
          onClick={() => app.nav.show('update', true)}
        />
        <Chip
          title="查看启动与运行日志"
          label={logText}
          icon={<ScrollText size={15} />}
          onClick={() => app.log.open.set(true)}
          count={logs.length > 0 ? logs.length : undefined}
        />
      </div>
      {crash && <CrashReportModal id={crash.id} report={crash.report} onClose={() => setCrash(null)} />}
    </>
  );
}

/**
 * Starts the selected instance (completing an unfinished install first), or stops the game. One
 * button in every state, so the keyboard's focus stays on it from 启动游戏 through the launch (a
 * `BusyButton`: unavailable, never disabled, which would drop the focus to the page's body) to
 * 停止游戏 and back when the game ends.
 */
export function LaunchButton({ busy, running }: { busy: Busy; running: boolean }) {
  const app = useAppModel();
  const selected = useCurrentInstance();
  const selectedIncomplete = useSelectedIncomplete();
  const unread = useListUnread();
  const stop = running;
  const waiting = !stop && busy !== null;
  const main = stop
    ? '停止游戏'
    : waiting
      ? '请稍候…'
      : !selected
        ? unread
          ? '启动游戏'
          : '下载游戏'
        : selectedIncomplete
          ? '补全并启动'
          : '启动游戏';
  const sub = stop ? '游戏正在运行中' : selected ? selected.id : unread ? '读取版本列表失败' : '前往选择版本';
  return (
    <BusyButton
      busy={waiting}
      className={`launch-btn${stop ? ' stop' : ''}`}
      title={!stop && selectedIncomplete ? '上次安装未完成：启动时会自动补全缺失的文件' : undefined}
      // With nothing installed (or an unread list) the launch itself says why.
      onClick={() => void (stop ? app.flows.killGame() : app.flows.launch(selected?.id))}
    >
      {stop ? (
        <Square size={22} fill="currentColor" />
      ) : waiting ? (
        <LoaderCircle size={24} className="spin" />
      ) : (
        <Play size={24} fill="currentColor" />
      )}
      <span className="launch-btn-text">
        <span className="launch-main">{main}</span>
        <span className={`launch-sub${stop ? '' : ' clamp1'}`}>{sub}</span>
      </span>
    </BusyButton>
  );
}

/**
 * A quick chip: icon and name, the name hidden on narrow windows (it stays the accessible name).
 * A count shows beside the icon when the name is hidden; it is drawn by the sheet from
 * `data-count`, so the chip's visible text never disagrees with its name.
 */
function Chip({
  title,
  label,
  icon,
  onClick,
  className,
  count,
}: {
  title: string;
  label: string;
  icon: ReactNode;
  onClick: () => void;
  className?: string;
  count?: number;
}) {
  return (
    <button
      type="button"
      className={`lb-stat-chip${className ? ` ${className}` : ''}`}
      title={title}
      aria-label={label}
      onClick={onClick}
    >
      {icon}
      <span className="lb-chip-text" aria-hidden="true">
        {label}
      </span>
      {count !== undefined && <span className="lb-chip-count" data-count={count} aria-hidden="true" />}
    </button>
  );
}

/** " · 12.3 MB · 8 KB/s": what a download batch has received and how fast, when it says. */
export function received(p: Pick<TaskProgress, 'bytes' | 'rate'>): string {
  if (p.bytes === undefined) return '';
  return ` · ${formatBytes(p.bytes)}${p.rate !== undefined ? ` · ${formatBytes(p.rate)}/s` : ''}`;
}

/** A running job as the bar names it: the instance it works for, then what it does. */
function taskName(p: TaskProgress): string {
  const what = p.label || p.task;
  return p.instance ? `「${p.instance}」${what}` : what;
}

/**
 * Every running job that reports progress, each with its own bar, in a pop-over, in the order
 * they began: a row stays where it is while the jobs' events interleave.
 */
function TaskList({ entries }: { entries: TaskProgress[] }) {
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = usePopover(root, button);
  return (
    <div className="lb-tasks" ref={root}>
      <button type="button" ref={button} className="link-btn lb-tasks-btn" {...list.buttonProps}>
        <ListChecks size={14} />
        全部任务 ({entries.length})
      </button>
      {list.open && (
        <div className="lb-task-pop pop-in" role="region" aria-label="正在进行的任务">
          <ul className="lb-task-list">
            {entries.map((p) => (
              <li key={p.key} className="lb-task-item" data-task={p.task}>
                <div className="lb-task-line">
                  <span className="lb-task-name">{taskName(p)}</span>
                  <span className="muted tiny lb-task-facts">
                    {p.done}/{p.total} · {percentOf(p)}%{received(p)}
                  </span>
                </div>
                <div
                  className="lb-prog-track"
                  role="progressbar"
                  aria-label={taskName(p)}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={percentOf(p)}
                >
                  <div className="lb-prog-fill" style={{ width: `${percentOf(p)}%` }} />
                </div>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

