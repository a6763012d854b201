// The announcement board (a card of the home page) and the update centre (a dialog): both only
// mirror the application root's update state and call its check and install operations.

import { useEffect, useState } from 'react';
import {
  ArrowUpCircle,
  ChevronDown,
  ChevronUp,
  CircleAlert,
  CircleCheck,
  Info,
  LoaderCircle,
  Megaphone,
  RefreshCw,
  RotateCcw,
  Sparkles,
} from 'lucide-react';
import { inBrowserMode } from '../api/bridge';
import type { ReleaseLogEntry, UpdateCheckResult, UpdaterInfo } from '../api/types';
import { BusyButton } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { useAppModel, useSettings, useUpdate } from '../state/app';
import { failedText } from '../state/errors';
import { oneDecimal } from '../state/format';
import { appVersion, builtinAnnouncement, defaultUpdateFeed, mergeChangelog } from '../state/release';
import { useRequest, type RequestState } from '../state/request';
import { updatePhase, type UpdatePhase, type UpdateState } from '../state/updates';
import './UpdateViews.css';

export function announcementOf(info: UpdateCheckResult | null): string {
  const own = typeof info?.announcement === 'string' ? info.announcement.trim() : '';
  return own || builtinAnnouncement;
}

function ReleaseEntry({
  entry,
  info,
  offeredTag,
}: {
  entry: ReleaseLogEntry;
  info: UpdateCheckResult | null;
  offeredTag: string;
}) {
  const offered = !!info?.has_update && entry.version === info.latest_version;
  const notes = Array.isArray(entry.notes) ? entry.notes : [];
  return (
    <div className={`ann-entry${offered ? ' highlight' : ''}`}>
      <div className="ann-entry-head">
        <span className="pill ann-entry-ver">v{entry.version}</span>
        {offered && <span className="ann-tag new">{offeredTag}</span>}
        {entry.version === appVersion && <span className="ann-tag cur">当前版本</span>}
        <span className="ann-entry-title">{entry.title}</span>
        <span className="ann-entry-date">{entry.date}</span>
      </div>
      {notes.length > 0 && (
        <ul className="ann-notes">
          {notes.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** "Check now": a visible check, not while one runs or an update installs. */
function CheckButton({ label, small }: { label: string; small?: boolean }) {
  const { flows } = useAppModel();
  const { checking, downloading, installed } = useUpdate();
  // While its own check runs it keeps the focus; an install that runs or has ended disables it.
  return (
    <BusyButton
      className={small ? 'btn btn-sm' : 'btn'}
      busy={checking}
      disabled={downloading || installed !== null}
      onClick={() => void flows.checkUpdateNow(false)}
    >
      <RefreshCw size={small ? 14 : 15} className={checking ? 'spin' : undefined} />
      {label}
    </BusyButton>
  );
}

/** Shown while an update installs: one text while applying, another while downloading. */
function DownloadProgress({ applying, downloading }: { applying: string; downloading: string }) {
  const update = useUpdate();
  const progress = update.progress;
  if (!update.downloading || update.installed !== null) return null;
  const text = progress?.stage === 'applying' ? applying : downloading;
  const percent = progress ? Math.max(0, Math.min(100, Math.round(progress.percent))) : 0;
  return (
    <div className="upd-prog-box">
      <div className="lb-prog-top">
        <span className="lb-prog-label">
          <LoaderCircle size={15} className="spin" />
          <span>{text}</span>
        </span>
        <b className="lb-prog-pct">{percent}%</b>
      </div>
      <div className="lb-prog-track">
        <div className="lb-prog-fill" style={{ width: `${progress ? percent : 5}%` }} />
      </div>
    </div>
  );
}

/** The board's status badge. */
export function boardStatus(phase: UpdatePhase, update: Pick<UpdateState, 'info' | 'installed'>): string {
  switch (phase) {
    case 'checking':
      return '正在自动检查更新…';
    case 'offered':
    case 'installing':
      return `发现新版本 v${update.info?.latest_version ?? ''}`;
    case 'restarting':
      return `已安装 v${update.installed ?? ''}，正在重启`;
    case 'failed':
      return '检查更新失败';
    case 'unchecked':
      return '尚未检查更新';
    case 'unconfigured':
      return '未设置更新源';
    case 'current':
      return '已是最新版本';
  }
}

/**
 * An update source as the page names it: an address without the sign-in or the query and
 * fragment it may carry (a token, a signature); a repository name or a path as it is.
 */
export function feedShown(feed: string): string {
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(feed)) return feed;
  return feed.replace(/^([a-z][a-z0-9+.-]*:\/\/)[^/?#\s]*@/i, '$1').replace(/[?#][\s\S]*$/, '');
}

/**
 * The update centre's second line while nothing is offered: where updates come from (the
 * page's source, else the configuration file's, else the build's), and when they are looked for.
 */
export function sourceLine(
  pageFeed: string,
  fileFeed: string | null | undefined,
  update: Pick<UpdateState, 'lastCheck' | 'info'>,
  autoCheck: boolean,
): string {
  const failed = update.lastCheck === 'failed' ? '上次检查更新失败。' : '';
  const when = autoCheck ? '（每次打开软件自动检查，发现新版本后由你确认安装）' : '（打开软件时不自动检查）';
  if (pageFeed) return `${failed}更新源：${feedShown(pageFeed)}${when}`;
  if (fileFeed) return `${failed}更新源：${feedShown(fileFeed)}（来自程序旁的配置文件）${when}`;
  if (update.lastCheck === 'ok' && !update.info?.unconfigured) return `${failed}更新源：程序内置的发布仓库${when}`;
  return `${failed}尚未设置更新源：可在「更新源配置」中填写发布仓库或更新清单地址`;
}

/** What the page says once an update is in place: the program restarts (and where to go then). */
export function restartText(version: string, browserMode: boolean): string {
  const head = `v${version} 已安装，程序正在重启。`;
  return browserMode
    ? `${head}浏览器模式重启后会在终端打印新的访问地址（含新的访问令牌），请用新地址重新打开本页面，当前页面将无法继续使用。`
    : `${head}窗口稍后会以新版本重新打开。`;
}

function RestartNotice() {
  const { installed } = useUpdate();
  if (installed === null) return null;
  return (
    <div className="upd-restart" role="status" data-testid="update-restart">
      <RotateCcw size={16} />
      <span>{restartText(installed, inBrowserMode())}</span>
    </div>
  );
}

export function AnnouncementBoard() {
  const { flows, nav } = useAppModel();
  const update = useUpdate();
  const { info: updateInfo } = update;
  const phase = updatePhase(update);
  const [expanded, setExpanded] = useState(false);
  const offered = !!updateInfo?.has_update;
  const entries = mergeChangelog(updateInfo);
  const shown = expanded ? entries : entries.slice(0, 2);

  return (
    <section className={`card ann-board${offered ? ' has-new' : ''}`}>
      <div className="ann-head">
        <div className="ann-title-row">
          <span className="ann-icon">
            <Megaphone size={18} />
          </span>
          <h2>更新日志与官方公告</h2>
          <span className="pill ann-ver-pill">当前 v{appVersion}</span>
          <span className={`ann-status ${statusClass(phase)}`}>
            <PhaseIcon phase={phase} size={13} />
            {boardStatus(phase, update)}
          </span>
        </div>
        <div className="row-inline">
          {phase === 'offered' && (
            <button type="button" className="btn btn-primary btn-sm" onClick={() => void flows.installUpdateNow()}>
              <ArrowUpCircle size={15} />
              立即自动更新至 v{updateInfo?.latest_version}
            </button>
          )}
          <CheckButton small label="检查更新" />
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => nav.show('update', true)}>
            全部公告与设置
          </button>
        </div>
      </div>

      <DownloadProgress
        applying="校验通过，正在自动替换程序并重启完成更新…"
        downloading={`正在自动下载 v${updateInfo?.latest_version ?? ''} 更新包…`}
      />
      <RestartNotice />

      <div className="ann-notice">
        <b>公告：</b>
        {announcementOf(updateInfo)}
      </div>

      <div className="ann-timeline">
        {shown.map((e) => (
          <ReleaseEntry key={e.version} entry={e} info={updateInfo} offeredTag="待更新" />
        ))}
      </div>
      {entries.length > 2 && (
        <button type="button" className="ann-more-btn" onClick={() => setExpanded((x) => !x)}>
          {expanded ? (
            <>
              收起早期历史记录 <ChevronUp size={15} />
            </>
          ) : (
            <>
              展开查看全部 {entries.length} 个历史版本更新内容 <ChevronDown size={15} />
            </>
          )}
        </button>
      )}
    </section>
  );
}

/** The mark of a phase: a check only when the last check found this version current. */
function PhaseIcon({ phase, size }: { phase: UpdatePhase; size: number }) {
  switch (phase) {
    case 'checking':
      return <LoaderCircle size={size} className="spin" />;
    case 'offered':
    case 'installing':
      return <Sparkles size={size} />;
    case 'failed':
      return <CircleAlert size={size} />;
    case 'restarting':
      return <RotateCcw size={size} />;
    case 'current':
      return <CircleCheck size={size} />;
    default:
      return <Info size={size} />;
  }
}

const statusClass = (phase: UpdatePhase) =>
  phase === 'checking' ? 'checking' : phase === 'failed' ? 'failed' : phase === 'offered' || phase === 'installing' ? 'new' : 'ok';

export function UpdateCenterModal({ onClose }: { onClose: () => void }) {
  const app = useAppModel();
  const settings = useSettings();
  const update = useUpdate();
  const { info: updateInfo, progress: updateProgress } = update;
  const phase = updatePhase(update);
  const offered = !!updateInfo?.has_update;
  const entries = mergeChangelog(updateInfo);
  const size = updateInfo?.file_size ?? 0;
  const autoCheck = settings.autoUpdate !== false;
  // What the program's own configuration file names, asked for each time the centre opens.
  const [fileConfig, readFileConfig] = useRequest(app.api.updaterInfo);
  useEffect(() => {
    void readFileConfig();
  }, [readFileConfig]);

  const first = offered
    ? `发现新版本 v${updateInfo?.latest_version ?? ''} — ${updateInfo?.title || '点击即可自动替换重启'}`
    : `当前运行版本：v${appVersion}${phase === 'current' ? '（已是最新）' : ''}`;
  const second =
    phase === 'checking'
      ? '正在连接更新源检测最新版本与公告…'
      : offered
        ? `发布日期：${updateInfo?.date || '刚刚'}${size > 0 ? ` · 安装包约 ${oneDecimal(size / 1048576)} MB` : ''}`
        : sourceLine(settings.updateFeed || defaultUpdateFeed, fileConfig.data?.portable_feed, update, autoCheck);
  const percent = updateProgress ? Math.round(updateProgress.percent) : 0;

  return (
    <Modal
      title="更新日志公告 & 自动更新中心"
      wide
      onClose={onClose}
      footer={
        <>
          <label className="check-label grow">
            <input
              type="checkbox"
              checked={autoCheck}
              onChange={(e) => app.settings.setSettings({ autoUpdate: e.target.checked })}
            />
            打开软件时自动检查新版本（发现后由你确认安装）
          </label>
          <CheckButton label="立即检查更新" />
          {offered ? (
            <BusyButton
              className="btn btn-primary"
              busy={phase === 'installing' || phase === 'restarting'}
              onClick={() => void app.flows.installUpdateNow()}
            >
              {phase === 'installing' ? <LoaderCircle size={15} className="spin" /> : <ArrowUpCircle size={15} />}
              {phase === 'installing'
                ? `正在更新 (${percent}%)`
                : phase === 'restarting'
                  ? '正在重启…'
                  : `立即更新至 v${updateInfo?.latest_version ?? ''}`}
            </BusyButton>
          ) : (
            <button type="button" className="btn btn-primary" onClick={onClose}>
              知道了
            </button>
          )}
        </>
      }
    >
      <div className={`upd-banner${offered ? ' has-new' : phase === 'failed' ? ' failed' : ''}`}>
        <span className="ann-icon" data-testid="update-banner-icon" data-phase={phase}>
          <PhaseIcon phase={phase} size={20} />
        </span>
        <div className="grow">
          <div className="upd-banner-title">{first}</div>
          <div className="muted small" data-testid="update-second-line">
            {second}
          </div>
        </div>
      </div>

      <DownloadProgress
        applying="文件完整性校验通过，正在自动替换并重启新版本…"
        downloading={`正在下载新版本安装包 (${oneDecimal((updateProgress?.downloaded ?? 0) / 1048576)} MB)…`}
      />
      <RestartNotice />

      {!defaultUpdateFeed && <UpdateSourceBox fileConfig={fileConfig} onRetry={() => void readFileConfig()} />}

      <div className="ann-notice">
        <b>最新公告：</b>
        {announcementOf(updateInfo)}
      </div>

      <div className="ann-timeline modal-scroll upd-history" tabIndex={0} role="region" aria-label="历史版本更新内容">
        {entries.map((e) => (
          <ReleaseEntry key={e.version} entry={e} info={updateInfo} offeredTag="新版本" />
        ))}
      </div>
    </Modal>
  );
}

/**
 * The update source of the user's own, shown only while the program carries no built-in one,
 * with what the program's configuration file gives. The token is a secret: it is entered masked
 * and never shown back.
 */
function UpdateSourceBox({ fileConfig, onRetry }: { fileConfig: RequestState<UpdaterInfo>; onRetry: () => void }) {
  const { settings: store, flows } = useAppModel();
  const settings = useSettings();
  const { checking } = useUpdate();
  const setSettings = store.setSettings;
  const [feed, setFeed] = useState(settings.updateFeed);
  const [token, setToken] = useState('');
  const changed = feed.trim() !== settings.updateFeed || token !== '';
  const save = () => {
    setSettings({ updateFeed: feed.trim(), ...(token !== '' ? { updateToken: token.trim() } : {}) });
    setToken('');
    void flows.checkUpdateNow(false);
  };
  const file = fileConfig.data;
  return (
    <details className="upd-cfg-box">
      <summary>更新源配置</summary>
      <p className="muted small">
        填写发布仓库（owner/name）或更新清单的地址；私密仓库另需访问令牌。留空则使用程序旁配置文件（quarn-update.json）中的更新源。
      </p>
      {fileConfig.error !== null ? (
        <ErrorNotice compact text={failedText('读取程序配置文件', fileConfig.error)} onRetry={onRetry} />
      ) : file ? (
        <p className="small" data-testid="update-file-config">
          程序配置文件：
          {file.portable_feed ? `更新源 ${feedShown(file.portable_feed)}` : '未设置更新源'}
          {file.has_portable_token ? '，已配置访问令牌' : ''}
        </p>
      ) : null}
      <form
        className="form"
        onSubmit={(e) => {
          e.preventDefault();
          if (changed) save();
        }}
      >
        <label className="field">
          <span>更新源</span>
          <input
            className="input"
            value={feed}
            placeholder="owner/name 或 https://…"
            spellCheck={false}
            onChange={(e) => setFeed(e.target.value)}
          />
        </label>
        <label className="field">
          <span>访问令牌{settings.updateToken ? '（已保存）' : ''}</span>
          <input
            className="input"
            type="password"
            autoComplete="off"
            value={token}
            placeholder={settings.updateToken ? '留空保留已保存的令牌' : '公开仓库无需填写'}
            onChange={(e) => setToken(e.target.value)}
          />
        </label>
        <button type="submit" hidden />
      </form>
      <div className="row-inline">
        {/* Saved, it has nothing more to do and the check runs: it keeps the focus all the same. */}
        <BusyButton className="btn btn-sm" busy={checking} idle={!changed} onClick={save}>
          保存并检查
        </BusyButton>
        {settings.updateToken && (
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => setSettings({ updateToken: '' })}>
            清除令牌
          </button>
        )}
      </div>
    </details>
  );
}
