import { useState } from "react";
import { activeOrganization, switchTenant, useAccount, type AccountView } from "../../lib/account/account";
import { useOrgOnly } from "../../lib/account/orgOnly";
import {
  initials,
  personalEntryShown,
  personalLabel,
  personKey,
  rememberPersonalChoice,
  roleLabel,
  switcherShown,
} from "../../lib/account/organizations";

interface Entry {
  id: string | null;
  label: string;
  detail: string | null;
  imageUrl: string | null;
}

export function switcherEntries(view: AccountView | null, showPersonal: boolean): Entry[] {
  const entries: Entry[] = [];
  if (showPersonal) entries.push({ id: null, label: personalLabel(view), detail: null, imageUrl: view?.imageUrl ?? null });
  for (const organization of view?.organizations ?? [])
    entries.push({ id: organization.id, label: organization.name, detail: roleLabel(organization.role), imageUrl: organization.imageUrl });
  return entries;
}

function Avatar({ name, imageUrl }: { name: string; imageUrl: string | null }) {
  const [failed, setFailed] = useState(false);
  if (imageUrl && !failed) return <img className="org-avatar" src={imageUrl} alt="" onError={() => setFailed(true)} />;
  return (
    <span className="org-avatar org-initials" aria-hidden="true">
      {initials(name)}
    </span>
  );
}

/** The person's libraries, the active one marked; picking another switches to it. */
export function OrganizationSwitcher({ label = "Libraries" }: { label?: string }) {
  const account = useAccount();
  const orgOnly = useOrgOnly();
  const [switching, setSwitching] = useState<string | null | undefined>(undefined);
  const view = account.view;
  if (!switcherShown(view)) return null;
  const activeId = activeOrganization(view)?.id ?? null;
  const entries = switcherEntries(view, personalEntryShown(view, orgOnly));

  const pick = async (id: string | null) => {
    if (id === activeId || switching !== undefined) return;
    if (orgOnly.orgOnly) rememberPersonalChoice(personKey(view), id === null);
    setSwitching(id);
    await switchTenant(id);
    setSwitching(undefined);
  };

  return (
    <ul className="org-switcher" aria-label={label}>
      {entries.map((entry) => (
        <li key={entry.id ?? "personal"}>
          <button
            type="button"
            className="org-entry"
            aria-current={entry.id === activeId ? "true" : undefined}
            aria-busy={switching === entry.id ? "true" : undefined}
            onClick={() => void pick(entry.id)}
          >
            <Avatar name={entry.label} imageUrl={entry.imageUrl} />
            <span className="org-name">{entry.label}</span>
            {entry.detail && <span className="org-role">{entry.detail}</span>}
            {switching === entry.id && <span className="org-spinner" role="status" aria-label="Switching" />}
            {entry.id === activeId && <span className="org-active">Active</span>}
          </button>
        </li>
      ))}
    </ul>
  );
}
