// The desktop shell's own texts: window titles, the menu bar, and the few sentences the shell shows over a
// page or instead of the program. The build writes them to "native-texts.json" beside the page, where the
// shell reads them, so the shell speaks the page's language. Texts the page already has are taken from its
// tables.
import { en } from './en.ts';
import { es } from './es.ts';
import { fr } from './fr.ts';
import { nl } from './nl.ts';
import type { TranslationTable } from './en.ts';
import type { Language } from './index.ts';

type OwnTexts = {
  file: string;
  edit: string;
  view: string;
  window: string;
  help: string;
  settingsItem: string;
  checkUpdate: string;
  about: string;
  quit: string;
  closeWindow: string;
  undo: string;
  redo: string;
  cut: string;
  copy: string;
  paste: string;
  selectAll: string;
  fullscreen: string;
  minimize: string;
  maximize: string;
  startFailureTitle: string;
  startFailureHeadline: string;
  startFailureAdvice: string;
  pageStopped: string;
  tryAgain: string;
  notResponding: string;
};

const OWN: Record<Language, OwnTexts> = {
  en: {
    file: 'File',
    edit: 'Edit',
    view: 'View',
    window: 'Window',
    help: 'Help',
    settingsItem: 'Settings…',
    checkUpdate: 'Check for Updates…',
    about: 'About Quenrift',
    quit: 'Quit',
    closeWindow: 'Close Window',
    undo: 'Undo',
    redo: 'Redo',
    cut: 'Cut',
    copy: 'Copy',
    paste: 'Paste',
    selectAll: 'Select All',
    fullscreen: 'Full Screen',
    minimize: 'Minimize',
    maximize: 'Maximize',
    startFailureTitle: 'Quenrift could not start',
    startFailureHeadline: 'Quenrift could not open its data folder.',
    startFailureAdvice: 'Check that the folder can be read and written, then start Quenrift again.',
    pageStopped: 'This window stopped working each time it was loaded, so Quenrift stopped loading it again.',
    tryAgain: 'Try Again',
    notResponding: 'This window’s page is not responding.',
  },
  es: {
    file: 'Archivo',
    edit: 'Edición',
    view: 'Ver',
    window: 'Ventana',
    help: 'Ayuda',
    settingsItem: 'Ajustes…',
    checkUpdate: 'Buscar actualizaciones…',
    about: 'Acerca de Quenrift',
    quit: 'Salir',
    closeWindow: 'Cerrar ventana',
    undo: 'Deshacer',
    redo: 'Rehacer',
    cut: 'Cortar',
    copy: 'Copiar',
    paste: 'Pegar',
    selectAll: 'Seleccionar todo',
    fullscreen: 'Pantalla completa',
    minimize: 'Minimizar',
    maximize: 'Maximizar',
    startFailureTitle: 'Quenrift no pudo iniciarse',
    startFailureHeadline: 'Quenrift no pudo abrir su carpeta de datos.',
    startFailureAdvice: 'Compruebe que la carpeta se puede leer y escribir y vuelva a iniciar Quenrift.',
    pageStopped: 'Esta ventana dejó de funcionar cada vez que se cargó, así que Quenrift dejó de cargarla.',
    tryAgain: 'Reintentar',
    notResponding: 'La página de esta ventana no responde.',
  },
  fr: {
    file: 'Fichier',
    edit: 'Édition',
    view: 'Présentation',
    window: 'Fenêtre',
    help: 'Aide',
    settingsItem: 'Réglages…',
    checkUpdate: 'Rechercher les mises à jour…',
    about: 'À propos de Quenrift',
    quit: 'Quitter',
    closeWindow: 'Fermer la fenêtre',
    undo: 'Annuler',
    redo: 'Rétablir',
    cut: 'Couper',
    copy: 'Copier',
    paste: 'Coller',
    selectAll: 'Tout sélectionner',
    fullscreen: 'Plein écran',
    minimize: 'Réduire',
    maximize: 'Agrandir',
    startFailureTitle: 'Quenrift n’a pas pu démarrer',
    startFailureHeadline: 'Quenrift n’a pas pu ouvrir son dossier de données.',
    startFailureAdvice: 'Vérifiez que le dossier peut être lu et écrit, puis relancez Quenrift.',
    pageStopped: 'Cette fenêtre a cessé de fonctionner à chaque chargement : Quenrift ne la recharge plus.',
    tryAgain: 'Réessayer',
    notResponding: 'La page de cette fenêtre ne répond pas.',
  },
  nl: {
    file: 'Archief',
    edit: 'Wijzig',
    view: 'Weergave',
    window: 'Venster',
    help: 'Help',
    settingsItem: 'Instellingen…',
    checkUpdate: 'Zoek naar updates…',
    about: 'Over Quenrift',
    quit: 'Stop',
    closeWindow: 'Sluit venster',
    undo: 'Herstel',
    redo: 'Opnieuw',
    cut: 'Knip',
    copy: 'Kopieer',
    paste: 'Plak',
    selectAll: 'Selecteer alles',
    fullscreen: 'Schermvullend',
    minimize: 'Minimaliseer',
    maximize: 'Maximaliseer',
    startFailureTitle: 'Quenrift kon niet starten',
    startFailureHeadline: 'Quenrift kon zijn gegevensmap niet openen.',
    startFailureAdvice: 'Controleer of de map gelezen en beschreven kan worden en start Quenrift opnieuw.',
    pageStopped: 'Dit venster hield op met werken telkens als het werd geladen; Quenrift laadt het niet meer.',
    tryAgain: 'Probeer opnieuw',
    notResponding: 'De pagina van dit venster reageert niet.',
  },
};

const PAGE: Record<Language, TranslationTable> = { en, es, fr, nl };

/** The shell's texts in one language, by the keys the shell asks for. */
export function nativeTexts(language: Language): Record<string, string> {
  const own = OWN[language];
  const page = PAGE[language];
  return {
    'title.main': page.appName,
    'title.settings': page.settings.title,
    'title.compose': page.compose.title,
    'menubar.quenrift': page.appName,
    'menubar.file': own.file,
    'menubar.edit': own.edit,
    'menubar.view': own.view,
    'menubar.window': own.window,
    'menubar.help': own.help,
    'menubar.settings': own.settingsItem,
    'menubar.check-update': own.checkUpdate,
    'menubar.compose': page.compose.title,
    'menubar.about': own.about,
    'menubar.quit': own.quit,
    'menubar.close-window': own.closeWindow,
    'menubar.undo': own.undo,
    'menubar.redo': own.redo,
    'menubar.cut': own.cut,
    'menubar.copy': own.copy,
    'menubar.paste': own.paste,
    'menubar.select-all': own.selectAll,
    'menubar.fullscreen': own.fullscreen,
    'menubar.minimize': own.minimize,
    'menubar.maximize': own.maximize,
    'startFailure.title': own.startFailureTitle,
    'startFailure.headline': own.startFailureHeadline,
    'startFailure.advice': own.startFailureAdvice,
    'startFailure.quit': own.quit,
    'webProcess.stopped': own.pageStopped,
    'webProcess.tryAgain': own.tryAgain,
    'page.notResponding': own.notResponding,
  };
}

/** The document the shell reads: every language's texts. */
export function nativeTextsDocument(): string {
  const languages = Object.keys(OWN) as Language[];
  return JSON.stringify(Object.fromEntries(languages.map((language) => [language, nativeTexts(language)])));
}
