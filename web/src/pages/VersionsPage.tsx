// The versions page: the game versions of the manifest by release type and a text filter, the
// install dialog with the loader choice, and the import of a modpack file from disk.

import { useEffect, useMemo, useRef, useState } from 'react';
import {
  Download,
  FileArchive,
  FolderOpen,
  History,
  Layers,
  LoaderCircle,
  RefreshCw,
  Search,
  Sparkles,
  Upload,
} from 'lucide-react';
import { backendApi } from '../api/backendApi';
import { Segmented } from '../components/Controls';
import { Modal } from '../components/Modal';
import { GrassBlockIcon } from '../components/PixelIcons';
import { ListSkeleton } from '../components/Skeleton';
import { useApp, type ManifestVersion } from '../state/AppContext';
import { errorText, Latest } from '../state/flows';

export type TypeFilter = 'release' | 'snapshot' | 'old';

/** Rows the list shows at most; the filter narrows the rest down. */
export const MAX_ROWS = 120;
/** Loader versions the select offers at most. */
export const MAX_LOADER_VERSIONS = 80;

const loaderOptions = [
  { value: 'vanilla', label: '原版' },
  { value: 'fabric', label: 'Fabric' },
  { value: 'forge', label: 'Forge' },
  { value: 'neoforge', label: 'NeoForge' },
  { value: 'quilt', label: 'Quilt' },
];

const typeItems = [
  { value: 'release' as const, label: '正式版客户端', icon: Layers },
  { value: 'snapshot' as const, label: '测试快照版', icon: Sparkles },
  { value: 'old' as const, label: '远古怀旧版', icon: History },
];

/** The manifest entries of one release type whose id holds the query, in manifest order. */
export function filterVersions(versions: ManifestVersion[], type: TypeFilter, query: string): ManifestVersion[] {
  const q = query.toLowerCase();
  return versions.filter((v) => {
    const t = String(v.type ?? '');
    if (type === 'old' ? !t.startsWith('old_') : t !== type) return false;
    return q === '' || String(v.id).toLowerCase().includes(q);
  });
}

/** The local date of a manifest time, or the text itself when it is not a date. */
export function releaseDate(text: string | undefined): string {
  if (!text) return '';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : d.toLocaleDateString('zh-CN');
}

/** The default name of a new instance: the version id, with "-{loader}" for a mod loader. */
export function defaultInstanceName(id: string, loader: string): string {
  return loader === 'vanilla' ? id : `${id}-${loader}`;
}

const PACK_FILTER = '整合包文件 (*.mrpack;*.zip)|*.mrpack;*.zip|所有文件 (*.*)|*.*';

export function VersionsPage() {
  const app = useApp();
  const { settings, busy } = app;

  const [manifestVersions, setManifestVersions] = useState<ManifestVersion[]>([]);
  const [latestIds, setLatestIds] = useState({ release: '', snapshot: '' });
  const [loadingVersions, setLoadingVersions] = useState(true);
  const [typeFilter, setTypeFilter] = useState<TypeFilter>('release');
  const [versionQuery, setVersionQuery] = useState('');

  const [installTarget, setInstallTarget] = useState<ManifestVersion | null>(null);
  const [instanceName, setInstanceName] = useState('');
  const [chosenLoader, setChosenLoader] = useState('vanilla');
  const [loaderList, setLoaderList] = useState<string[]>([]);
  const [chosenLoaderVersion, setChosenLoaderVersion] = useState('');
  const [loadingLoaders, setLoadingLoaders] = useState(false);

  const [importOpen, setImportOpen] = useState(false);
  const [importPath, setImportPath] = useState('');
  const [importName, setImportName] = useState('');

  const loaderQueries = useRef(new Latest());
  const manifestLoads = useRef(new Latest());

  const loadVersions = async (force = false) => {
    const ticket = manifestLoads.current.next();
    setLoadingVersions(true);
    try {
      const manifest = await app.getManifest(force);
      if (!manifestLoads.current.is(ticket)) return;
      setManifestVersions(Array.isArray(manifest?.versions) ? manifest.versions : []);
      setLatestIds({ release: manifest?.latest?.release ?? '', snapshot: manifest?.latest?.snapshot ?? '' });
    } catch (e) {
      if (!manifestLoads.current.is(ticket)) return;
      app.pushLog('error', errorText(e));
      app.showToast('获取版本列表失败，可在设置切换 BMCLAPI 镜像', 'error');
    } finally {
      if (manifestLoads.current.is(ticket)) setLoadingVersions(false);
    }
  };

  useEffect(() => {
    void loadVersions(false);
    // once per visit; the root keeps the manifest between visits
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const shown = useMemo(
    () => filterVersions(manifestVersions, typeFilter, versionQuery).slice(0, MAX_ROWS),
    [manifestVersions, typeFilter, versionQuery],
  );

  // The name follows the version and the loader; the loader's versions are asked for afresh,
  // and only the answer to the newest question is used.
  const targetId = installTarget?.id ?? null;
  useEffect(() => {
    const ticket = loaderQueries.current.next();
    if (targetId === null) return;
    setInstanceName(defaultInstanceName(targetId, chosenLoader));
    setLoaderList([]);
    setChosenLoaderVersion('');
    if (chosenLoader === 'vanilla') {
      setLoadingLoaders(false);
      return;
    }
    setLoadingLoaders(true);
    backendApi
      .loaderVersions(chosenLoader, targetId, settings.source)
      .then((list) => {
        if (!loaderQueries.current.is(ticket)) return;
        const items = Array.isArray(list) ? list.map(String) : [];
        setLoaderList(items);
        setChosenLoaderVersion(items[0] ?? '');
      })
      .catch(() => {
        // no versions to offer; the dialog says so
      })
      .finally(() => {
        if (loaderQueries.current.is(ticket)) setLoadingLoaders(false);
      });
    // settings.source is read when the question is asked, not a reason to ask again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [installTarget, chosenLoader]);

  const openInstall = (v: ManifestVersion) => {
    setChosenLoader('vanilla');
    setInstallTarget(v);
  };

  const startInstall = async () => {
    const target = installTarget;
    if (!target) return;
    const name = instanceName.trim() || target.id;
    const loader = chosenLoader;
    const loaderVersion = chosenLoaderVersion;
    setInstallTarget(null);
    const ok =
      loader === 'vanilla'
        ? await app.installVanilla(target, name)
        : await app.installLoader(loader, target.id, loaderVersion, name);
    if (ok) app.go({ page: 'mygame' });
  };

  const browsePack = async () => {
    try {
      const picked = await backendApi.pickFiles('选择本地整合包 (.mrpack / .zip)', PACK_FILTER, false);
      if (Array.isArray(picked) && picked[0]) setImportPath(picked[0]);
    } catch (e) {
      app.showToast(errorText(e), 'error');
    }
  };

  const startImport = async () => {
    const path = importPath.trim();
    if (!path) {
      app.showToast('请选择本地整合包文件', 'warn');
      return;
    }
    setImportOpen(false);
    try {
      const name = await backendApi.importPack(settings.root, path, importName.trim() || null, settings.source);
      app.showToast(`整合包「${name}」导入成功！`, 'success');
      await app.refreshInstances();
      app.go({ page: 'mygame' });
    } catch (e) {
      const msg = errorText(e);
      app.pushLog('error', msg);
      app.showToast(`导入失败：${msg}`, 'error');
    }
  };

  const installDisabled = loadingLoaders || (chosenLoader !== 'vanilla' && chosenLoaderVersion === '');

  return (
    <div className="split-page versions-page">
      <aside className="sub-side">
        <div className="sub-sec-title">版本类型</div>
        {typeItems.map(({ value, label, icon: Icon }) => (
          <button
            type="button"
            key={value}
            className={`sub-item${typeFilter === value ? ' active' : ''}`}
            aria-pressed={typeFilter === value}
            onClick={() => setTypeFilter(value)}
          >
            <Icon size={17} />
            {label}
          </button>
        ))}
        <div className="sub-sec-title side-gap">本地导入</div>
        <button type="button" className="sub-item" onClick={() => setImportOpen(true)}>
          <Upload size={17} />
          导入本地整合包
        </button>
      </aside>

      <section className="sub-main">
        <div className="sec-bar">
          <div className="sec-bar-title">
            <h3>Minecraft 客户端下载</h3>
            <div className="muted small">
              最新正式版：{latestIds.release || '加载中'} · 加速源鸣谢：BMCLAPI
            </div>
          </div>
          <div className="row-inline ver-tools">
            <label className="search-box">
              <Search size={15} />
              <input
                className="input input-sm"
                value={versionQuery}
                placeholder="筛选版本号，如 1.21.1 / 1.20.1 / 1.12.2"
                aria-label="筛选版本号"
                onChange={(e) => setVersionQuery(e.target.value)}
              />
            </label>
            <button
              type="button"
              className="btn btn-sm"
              disabled={loadingVersions}
              onClick={() => void loadVersions(true)}
            >
              <RefreshCw size={15} className={loadingVersions ? 'spin' : undefined} />
              刷新
            </button>
          </div>
        </div>

        {loadingVersions ? (
          <ListSkeleton rows={8} />
        ) : (
          <div className="list-card" data-testid="version-list">
            {shown.length === 0 ? (
              <div className="empty">没有找到匹配的版本</div>
            ) : (
              shown.map((v) => (
                <div key={v.id} className="list-row ver-row" data-id={v.id}>
                  <GrassBlockIcon size={34} />
                  <div className="row-main">
                    <div className="row-inline">
                      <span className="row-title ver-num">Minecraft {v.id}</span>
                      {v.id === latestIds.release && <span className="badge badge-green">最新推荐</span>}
                      {v.id === latestIds.snapshot && <span className="badge">最新快照</span>}
                    </div>
                    <div className="muted tiny">发布日期：{releaseDate(v.releaseTime)}</div>
                  </div>
                  <button
                    type="button"
                    className="btn btn-primary btn-sm"
                    disabled={busy !== null}
                    onClick={() => openInstall(v)}
                  >
                    <Download size={14} />
                    配置安装
                  </button>
                </div>
              ))
            )}
          </div>
        )}
      </section>

      {installTarget && (
        <Modal
          title={`安装 Minecraft ${installTarget.id}`}
          onClose={() => setInstallTarget(null)}
          footer={
            <>
              <button type="button" className="btn" onClick={() => setInstallTarget(null)}>
                取消
              </button>
              <button
                type="button"
                className="btn btn-primary"
                disabled={installDisabled}
                onClick={() => void startInstall()}
              >
                <Download size={15} />
                立即下载安装
              </button>
            </>
          }
        >
          <div className="form install-form">
            <label className="field span2">
              <span>实例名称</span>
              <input className="input" value={instanceName} onChange={(e) => setInstanceName(e.target.value)} />
            </label>
            <div className="field span2">
              <span>模组加载器（全系支持）</span>
              <Segmented value={chosenLoader} options={loaderOptions} onChange={setChosenLoader} />
            </div>
            {chosenLoader !== 'vanilla' && (
              <label className="field span2">
                <span>
                  {chosenLoader.toUpperCase()} 版本（共 {loaderList.length} 个可选）
                </span>
                {loadingLoaders ? (
                  <span className="loader-wait muted small">
                    <LoaderCircle size={15} className="spin" />
                    正在查询可用加载器版本…
                  </span>
                ) : loaderList.length > 0 ? (
                  <select
                    className="input"
                    value={chosenLoaderVersion}
                    onChange={(e) => setChosenLoaderVersion(e.target.value)}
                  >
                    {loaderList.slice(0, MAX_LOADER_VERSIONS).map((v) => (
                      <option key={v} value={v}>
                        {v}
                      </option>
                    ))}
                  </select>
                ) : (
                  <span className="loader-none muted small">
                    Minecraft {installTarget.id} 暂无对应的 {chosenLoader.toLowerCase()} 版本
                  </span>
                )}
              </label>
            )}
          </div>
        </Modal>
      )}

      {importOpen && (
        <Modal
          title="导入本地整合包 (.mrpack / .quarn.zip)"
          onClose={() => setImportOpen(false)}
          footer={
            <>
              <button type="button" className="btn" onClick={() => setImportOpen(false)}>
                取消
              </button>
              <button type="button" className="btn btn-primary" onClick={() => void startImport()}>
                <FileArchive size={15} />
                开始导入
              </button>
            </>
          }
        >
          <div className="form install-form">
            <div className="field span2">
              <span>整合包文件（支持 Fabric / Forge / NeoForge / Quilt 整合包）</span>
              <div className="row-inline root-field">
                <input
                  className="input grow"
                  value={importPath}
                  placeholder="点击右侧浏览按钮选择文件…"
                  aria-label="整合包文件"
                  onChange={(e) => setImportPath(e.target.value)}
                />
                <button type="button" className="btn" onClick={() => void browsePack()}>
                  <FolderOpen size={15} />
                  浏览…
                </button>
              </div>
            </div>
            <label className="field span2">
              <span>自定义版本名称（留空则使用整合包默认名称）</span>
              <input
                className="input"
                value={importName}
                placeholder="可选"
                onChange={(e) => setImportName(e.target.value)}
              />
            </label>
          </div>
        </Modal>
      )}
    </div>
  );
}
