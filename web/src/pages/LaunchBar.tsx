// The strip along the bottom: the instance picker, the running task's stages or the quick
// chips, and the button that starts the selected instance or stops the game. It owns the log
// dialog and the crash dialog with its one-click repair.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  Check,
  ChevronUp,
  Cpu,
  Folder,
  FolderOpen,
  LoaderCircle,
  Megaphone,
  Play,
  ScrollText,
  Square,
  Stethoscope,
  Trash2,
  Wrench,
} from 'lucide-react';
import { backendApi } from '../api/backendApi';
import type { CrashReport } from '../api/types';
import { LoaderBadge } from '../components/Controls';
import { Modal } from '../components/Modal';
import { GrassBlockIcon } from '../components/PixelIcons';
import { SkinHead } from '../components/Skin';
import { useApp } from '../state/AppContext';
import { errorText } from '../state/flows';
import { oneDecimal } from '../state/format';
import {
  currentInstance,
  effectiveMemory,
  installStages,
  launchStages,
  loaderText,
  nextStage,
} from '../state/launch';
import type { LogEntry } from '../state/logs';
import { appVersion } from '../state/release';
import { accountKindLabel } from '../state/settings';

export function LaunchBar() {
  const app = useApp();
  const { instances, settings, instanceSettings, activeAccount, updateInfo, logs, busy, running, progress } = app;
  const selected = currentInstance(instances, settings.selected);

  const [popoverOpen, setPopoverOpen] = useState(false);
  const [crash, setCrash] = useState<CrashReport | null>(null);
  const [repairing, setRepairing] = useState(false);
  const [stageReached, setStageReached] = useState(0);
  const picker = useRef<HTMLDivElement>(null);

  const task = progress?.task ?? null;
  useEffect(() => {
    setStageReached((old) => nextStage(old, busy, task, progress !== null));
    // follows the busy value and the task id only, not every progress count
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, task]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (picker.current && !picker.current.contains(e.target as Node)) setPopoverOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, []);

  const toVersions = () => {
    setPopoverOpen(false);
    app.go({ page: 'versions' });
  };

  const analyze = async () => {
    if (!selected) return;
    try {
      setCrash(await backendApi.analyzeCrash(settings.root, selected.id));
    } catch (e) {
      app.showToast(errorText(e), 'error');
    }
  };

  const repair = async () => {
    if (!selected) return;
    setRepairing(true);
    try {
      const result = await backendApi.repairMods(settings.root, selected.id, selected.game_version, selected.loader);
      void app.refreshInstances();
      const actions = Array.isArray(result?.actions) ? result.actions : [];
      if (actions.length > 0) {
        for (const a of actions) app.pushLog('success', `[一键修复] ${a}`);
        app.showToast(`已自动修复 ${actions.length} 项缺失前置/重复冲突，可直接启动游戏！`, 'success');
        setCrash(null);
      } else {
        app.showToast('已完成重复版本排查，暂未发现可自动补齐的缺失模组', 'info');
      }
    } catch (e) {
      app.showToast(errorText(e), 'error');
    } finally {
      setRepairing(false);
    }
  };

  const showProgress = progress !== null || busy !== null;
  const stages = busy === 'launch' ? launchStages : installStages;
  const n = Math.min(stageReached, 3);
  const pct = progress ? (progress.total > 0 ? Math.floor((progress.done / progress.total) * 100) : 0) : null;
  const fill = pct !== null ? pct : ((n + 1) / stages.length) * 100;
  const memory = effectiveMemory(settings, selected ? instanceSettings[selected.id] : null);

  return (
    <footer className="launchbar">
      <div className="lb-picker" ref={picker}>
        <button
          type="button"
          className={`lb-inst-btn${popoverOpen ? ' active' : ''}`}
          onClick={() => setPopoverOpen((o) => !o)}
        >
          <GrassBlockIcon size={32} />
          <span className="lb-inst-meta">
            <span className="lb-inst-name">
              <span className="clamp1">{selected ? selected.id : '尚未安装游戏版本'}</span>
              <ChevronUp size={14} />
            </span>
            <span className="lb-inst-sub">
              {selected ? (
                <>
                  MC {selected.game_version} <LoaderBadge loader={selected.loader} />
                </>
              ) : (
                '点击前往客户端下载'
              )}
            </span>
          </span>
        </button>
        {popoverOpen && (
          <div className="lb-popover pop-in">
            <div className="lb-pop-head">
              <span>切换游戏版本 ({instances.length})</span>
              <button type="button" className="link-btn" onClick={toVersions}>
                + 下载新版本
              </button>
            </div>
            <div className="lb-pop-list">
              {instances.length === 0 ? (
                <button type="button" className="lb-pop-empty" onClick={toVersions}>
                  还没有安装任何版本，点击立即下载 →
                </button>
              ) : (
                instances.map((inst) => (
                  <button
                    type="button"
                    key={inst.id}
                    className={`lb-pop-item${selected?.id === inst.id ? ' cur' : ''}`}
                    onClick={() => {
                      app.setSettings({ selected: inst.id });
                      setPopoverOpen(false);
                    }}
                  >
                    <GrassBlockIcon size={22} />
                    <span className="grow">
                      <span className="lb-pop-title clamp1">{inst.id}</span>
                      <span className="muted tiny">
                        MC {inst.game_version} · {loaderText(inst)}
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

      <div className="lb-center">
        {showProgress ? (
          <div className="lb-prog-wrap" data-testid="lb-progress">
            <div className="lb-prog-top">
              <span className="lb-prog-label">
                <LoaderCircle size={15} className="spin" />
                <span>
                  第 {n + 1} 步，共 {stages.length} 步：
                  {progress ? `${progress.label}（${progress.done}/${progress.total}）` : stages[n]}
                </span>
              </span>
              <span className="lb-stages">
                {stages.map((name, i) => (
                  <span key={name} className={`lb-stage${i < n ? ' done' : i === n ? ' cur' : ''}`}>
                    {i < n ? <Check size={12} /> : `${i + 1}.`} {name}
                  </span>
                ))}
              </span>
              {pct !== null && <span className="lb-prog-pct">{pct}%</span>}
            </div>
            <div className="lb-prog-track">
              <div className="lb-prog-fill" style={{ width: `${fill}%` }} />
            </div>
          </div>
        ) : (
          <div className="lb-quick">
            <button type="button" className="lb-stat-chip" title="点击切换出战角色" onClick={app.openAccountModal}>
              <SkinHead skin={activeAccount?.skin} size={16} />
              <b>{activeAccount?.username || settings.username}</b>
              <span className="muted">{accountKindLabel(activeAccount)}</span>
            </button>
            <button
              type="button"
              className="lb-stat-chip"
              title="点击调整分配内存"
              onClick={() => app.go({ page: 'settings', tab: 'runtime' })}
            >
              <Cpu size={15} />
              <span className="muted">内存</span>
              <b>{oneDecimal(memory / 1024)} GB</b>
            </button>
            <span className="lb-divider" />
            {selected && (
              <>
                <button
                  type="button"
                  className="lb-stat-chip"
                  onClick={() => void backendApi.openInstanceDir(settings.root, selected.id, null).catch(() => {})}
                >
                  <Folder size={15} />
                  版本目录
                </button>
                <button type="button" className="lb-stat-chip" title="智能分析崩溃原因" onClick={() => void analyze()}>
                  <Stethoscope size={15} />
                  崩溃诊断
                </button>
              </>
            )}
            <button
              type="button"
              className={`lb-stat-chip${updateInfo?.has_update ? ' has-new' : ''}`}
              title="查看版本更新日志与检查更新"
              onClick={app.openUpdateModal}
            >
              <Megaphone size={15} className={updateInfo?.has_update ? 'green-text' : undefined} />
              {updateInfo?.has_update ? `有更新 v${updateInfo.latest_version ?? ''}` : `v${appVersion} 公告`}
            </button>
            <button type="button" className="lb-stat-chip" title="查看启动与运行日志" onClick={() => app.setLogOpen(true)}>
              <ScrollText size={15} />
              日志{logs.length > 0 ? `(${logs.length})` : ''}
            </button>
          </div>
        )}
      </div>

      {running ? (
        <button type="button" className="launch-btn stop" onClick={() => void app.killGame()}>
          <Square size={22} fill="currentColor" />
          <span className="launch-btn-text">
            <span className="launch-main">停止游戏</span>
            <span className="launch-sub">游戏正在运行中</span>
          </span>
        </button>
      ) : (
        <button
          type="button"
          className="launch-btn"
          disabled={busy !== null}
          // With nothing installed the launch itself says why and leads to the versions page.
          onClick={() => void app.launch(selected?.id)}
        >
          {busy ? <LoaderCircle size={24} className="spin" /> : <Play size={24} fill="currentColor" />}
          <span className="launch-btn-text">
            <span className="launch-main">{busy ? '请稍候…' : selected ? '启动游戏' : '下载游戏'}</span>
            <span className="launch-sub clamp1">{selected ? selected.id : '前往选择版本'}</span>
          </span>
        </button>
      )}

      {app.logOpen && <LogDialog logs={logs} onClear={app.clearLogs} onClose={() => app.setLogOpen(false)} />}

      {crash && selected && (
        <Modal
          title={`崩溃与运行体检 — ${selected.id}`}
          wide
          onClose={() => setCrash(null)}
          footer={
            <>
              <button
                type="button"
                className="btn"
                onClick={() =>
                  void backendApi.openFolder(settings.root, ['versions', selected.id, 'crash-reports']).catch(() => {})
                }
              >
                <FolderOpen size={15} />
                打开报告文件夹
              </button>
              {selected.loader !== 'Vanilla' && (
                <button type="button" className="btn btn-primary" disabled={repairing} onClick={() => void repair()}>
                  {repairing ? <LoaderCircle size={15} className="spin" /> : <Wrench size={15} />}
                  {repairing ? '正在自动修复…' : '一键修复缺失前置与冲突'}
                </button>
              )}
              <button type="button" className="btn" onClick={() => setCrash(null)}>
                关闭
              </button>
            </>
          }
        >
          <div className="crash-hints">
            {(Array.isArray(crash.hints) ? crash.hints : []).map((h, i) => (
              <div key={i} className={`crash-hint-item${crash.has_crash ? ' warn' : ''}`}>
                {h}
              </div>
            ))}
          </div>
          {crash.content ? <pre className="log-viewer crash-content">{crash.content}</pre> : null}
        </Modal>
      )}
    </footer>
  );
}

function LogDialog({ logs, onClear, onClose }: { logs: LogEntry[]; onClear: () => void; onClose: () => void }) {
  const viewer = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);

  // Stays at the newest line unless the user scrolled up to read.
  useLayoutEffect(() => {
    const el = viewer.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [logs]);

  return (
    <Modal
      title="游戏与任务日志"
      wide
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClear}>
            <Trash2 size={15} />
            清空日志
          </button>
          <button type="button" className="btn" onClick={onClose}>
            关闭
          </button>
        </>
      }
    >
      <div
        className="log-viewer log-dialog-viewer"
        ref={viewer}
        data-testid="log-viewer"
        onScroll={(e) => {
          const el = e.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
        }}
      >
        {logs.length === 0 ? (
          <div className="log-row muted">暂无日志记录</div>
        ) : (
          logs.map((l) => (
            <div key={l.id} className={`log-row log-${l.level}`}>
              {l.text}
            </div>
          ))
        )}
      </div>
    </Modal>
  );
}
