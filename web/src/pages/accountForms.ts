// The account panel's forms as hooks: each owns the fields and the busy mark of one pane and
// acts through the account flows. The panel calls them all, so what was typed in one pane
// stays while another one shows.

import { useState, type ChangeEvent, type FormEvent } from 'react';
import type { Account, MsSignInAddress } from '../api/types';
import { isSkinSize, type YggChoice } from '../state/accounts';
import { useAppModel } from '../state/app';

/** The preset skin site's Yggdrasil API root. */
export const littleSkinApiRoot = 'https://littleskin.cn/api/yggdrasil';

/** Runs `work` with the busy mark set, clearing it however the work ends. */
async function whileBusy<T>(set: (b: boolean) => void, work: () => Promise<T>): Promise<T> {
  set(true);
  try {
    return await work();
  } finally {
    set(false);
  }
}

export const modelOf = (account: Account | null) => (account?.skin_model === 'slim' ? 'slim' : 'classic');

/** The skin being tried on: from a file, the page's own picker or a premium player's name. */
export function useWardrobe(active: Account | null) {
  const app = useAppModel();
  const flows = app.accounts;
  const [skin, setSkin] = useState<string | null>(active?.skin ?? null);
  const [model, setModel] = useState(modelOf(active));
  const [fetchName, setFetchName] = useState('');
  const [busy, setBusy] = useState(false);

  // A switch, a sign-in, an apply, a reset or a refresh of the active account starts the
  // wardrobe again from it, dropping a skin that was not applied.
  const activeKey = `${active?.id ?? ''}|${active?.skin ?? ''}|${active?.skin_model ?? ''}`;
  const [wardrobeFor, setWardrobeFor] = useState(activeKey);
  if (wardrobeFor !== activeKey) {
    setWardrobeFor(activeKey);
    setSkin(active?.skin ?? null);
    setModel(modelOf(active));
  }

  const dirty = (!!skin && skin !== active?.skin) || model !== (active?.skin_model || 'classic');

  const pickFile = () =>
    void whileBusy(setBusy, async () => {
      const uri = await flows.pickSkinFile();
      if (uri) setSkin(uri);
    });

  const readInPage = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    // A file that cannot be read or does not decode as a picture is said, not passed over.
    const unreadable = () => app.toasts.show(`无法读取皮肤图片「${file.name}」：它不是有效的 PNG 图片`, 'error');
    const reader = new FileReader();
    reader.onerror = unreadable;
    reader.onload = () => {
      const uri = typeof reader.result === 'string' ? reader.result : '';
      const image = new Image();
      image.onerror = unreadable;
      image.onload = () => {
        const { naturalWidth: w, naturalHeight: h } = image;
        if (!isSkinSize(w, h)) {
          app.toasts.show(`皮肤尺寸不合规 (${w}×${h})，请选择 64×64 或 64×32 的 PNG 皮肤`, 'error');
          return;
        }
        setSkin(uri);
        app.toasts.show(`已载入皮肤「${file.name}」（${w}×${h}）`, 'info');
      };
      image.src = uri;
    };
    reader.readAsDataURL(file);
  };

  const fetchByName = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    void whileBusy(setBusy, async () => {
      const found = await flows.fetchSkin(fetchName);
      if (!found) return;
      setSkin(found.data_uri);
      setModel(found.model === 'slim' ? 'slim' : 'classic');
    });
  };

  const apply = () => void whileBusy(setBusy, () => flows.applySkin(skin, model));

  const reset = () =>
    void whileBusy(setBusy, async () => {
      if (await flows.resetSkin()) setSkin(null);
    });

  const exportPng = () => {
    const image = skin ?? active?.skin;
    if (!image) return;
    const link = document.createElement('a');
    link.href = image;
    link.download = `${active?.username || 'skin'}.png`;
    document.body.appendChild(link);
    link.click();
    link.remove();
  };

  return {
    skin,
    model,
    setModel,
    fetchName,
    setFetchName,
    busy,
    dirty,
    pickFile,
    readInPage,
    fetchByName,
    apply,
    reset,
    exportPng,
  };
}

export type Wardrobe = ReturnType<typeof useWardrobe>;

/** The Microsoft sign-in: the address handed out, then the final address pasted back. */
export function useMicrosoftSignIn() {
  const flows = useAppModel().accounts;
  const [busy, setBusy] = useState(false);
  const [address, setAddress] = useState<MsSignInAddress | null>(null);
  const [pasted, setPasted] = useState('');

  const start = () =>
    void whileBusy(setBusy, async () => {
      setAddress(await flows.signInMicrosoft());
      setPasted('');
    });

  const finish = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    void whileBusy(setBusy, async () => {
      if (await flows.finishMicrosoft(pasted)) {
        setAddress(null);
        setPasted('');
      }
    });
  };

  return { busy, address, pasted, setPasted, start, finish, back: () => setAddress(null) };
}

export type MicrosoftSignIn = ReturnType<typeof useMicrosoftSignIn>;

/** A Yggdrasil skin site's sign-in, with the choice of a character when the account has several. */
export function useYggSignIn() {
  const flows = useAppModel().accounts;
  const [busy, setBusy] = useState(false);
  const [site, setSite] = useState<'littleskin' | 'custom'>('littleskin');
  const [serverUrl, setServerUrl] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [choice, setChoice] = useState<YggChoice | null>(null);

  const signIn = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const server = site === 'littleskin' ? littleSkinApiRoot : serverUrl;
    void whileBusy(setBusy, async () => {
      const r = await flows.signInYggdrasil(server, username, password);
      if (r === 'done') setPassword('');
      else if (r) setChoice(r);
    });
  };

  const choose = (profile: YggChoice['profiles'][number]) => {
    if (!choice) return;
    const asked = choice;
    void whileBusy(setBusy, async () => {
      if (await flows.chooseProfile(asked, profile)) {
        setChoice(null);
        setPassword('');
      }
    });
  };

  return {
    busy,
    site,
    setSite,
    serverUrl,
    setServerUrl,
    username,
    setUsername,
    password,
    setPassword,
    choice,
    signIn,
    choose,
    back: () => setChoice(null),
  };
}

export type YggSignIn = ReturnType<typeof useYggSignIn>;

/** A new offline character by name. */
export function useOfflineForm() {
  const flows = useAppModel().accounts;
  const [name, setName] = useState('');
  const add = (e: FormEvent) => {
    e.preventDefault();
    void flows.addOffline(name).then((added) => added && setName(''));
  };
  return { name, setName, add };
}

export type OfflineForm = ReturnType<typeof useOfflineForm>;
