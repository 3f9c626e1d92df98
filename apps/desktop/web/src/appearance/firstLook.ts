// Run by the mail window's document before its body is read (a classic script of its own, built beside the
// page): the frame the document holds is drawn in the stored theme from the first picture on, not in the
// desktop's until the page's script has run.
import { readAppearance } from '../shared/storage';
import { showAppearance } from './look';

showAppearance(readAppearance());
